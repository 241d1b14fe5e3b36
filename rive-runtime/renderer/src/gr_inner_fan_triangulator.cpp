#include "rive/renderer/gr_inner_fan_triangulator.hpp"
#include "rive/renderer/curves.hpp"
#include <algorithm>
#include <cmath>
#include <queue>
#include <unordered_set>

namespace rive {

namespace {
// An edge of the polygon set from its top (smaller y) to its bottom, with the
// winding it adds to the regions right of it: -1 for an edge drawn downwards
// (so a clockwise contour on a y-down screen winds +1).
struct Edge {
    Edge(double x0_, double y0_, double x1_, double y1_, int32_t winding_)
        : x0(x0_), y0(y0_), x1(x1_), y1(y1_), slope((x1_ - x0_) / (y1_ - y0_)), winding(winding_) {}
    double x0, y0, x1, y1;
    double slope; // dx / dy; edges are never horizontal
    int32_t winding;
    double xAt(double y) const {
        if (y <= y0) return x0;
        if (y >= y1) return x1;
        return x0 + slope * (y - y0);
    }
};

bool filled(FillRule rule, int32_t w) {
    switch (rule) {
        case FillRule::evenOdd: return (w & 1) != 0;
        case FillRule::clockwise: return w > 0;
        case FillRule::nonZero: break;
    }
    return w != 0;
}

// The sweep itself. Work (the sum of the active edge counts over all slabs)
// is capped, so that adversarial input is refused rather than ground through.
constexpr uint64_t kMaxSweepWork = uint64_t(1) << 24;

class Sweep {
public:
    Sweep(std::vector<Edge>& edges, FillRule rule, bool resolve, std::vector<GrInnerFanTriangulator::Trapezoid>& out)
        : m_edges(edges), m_rule(rule), m_resolve(resolve), m_out(out) {}

    // False when the limits were hit.
    bool run(size_t* crossings);

private:
    struct Open {
        uint32_t left, right;
        int32_t weight;
        double top;
        bool alive, done;
    };

    // Orders the active edges as they run just below y: by x at y, and by
    // slope where they meet there (within rounding).
    void sortActive(double y) {
        m_keys.resize(m_active.size());
        for (size_t i = 0; i < m_active.size(); ++i) {
            const Edge& e = m_edges[m_active[i]];
            m_keys[i] = {e.xAt(y), e.slope, m_active[i]};
        }
        auto leftOf = [](const Key& a, const Key& b) {
            const double eps = 1e-9 * std::max({1.0, std::abs(a.x), std::abs(b.x)});
            if (a.x < b.x - eps) return true;
            if (b.x < a.x - eps) return false;
            return a.slope < b.slope;
        };
        // Insertion sort: the order changes little from one event to the next.
        for (size_t i = 1; i < m_keys.size(); ++i) {
            const Key k = m_keys[i];
            size_t j = i;
            while (j > 0 && leftOf(k, m_keys[j - 1])) {
                m_keys[j] = m_keys[j - 1];
                --j;
            }
            m_keys[j] = k;
        }
        for (size_t i = 0; i < m_keys.size(); ++i) m_active[i] = m_keys[i].edge;
    }
    // The y strictly between `y` and `limit` where edges a (left at y) and b
    // cross, or NaN.
    double crossing(uint32_t a, uint32_t b, double y) const {
        const Edge &ea = m_edges[a], &eb = m_edges[b];
        const double yb = std::min(ea.y1, eb.y1);
        const double da = ea.xAt(y) - eb.xAt(y), db = ea.xAt(yb) - eb.xAt(yb);
        if (!(db > 0.0) || da > 0.0) return NAN;
        const double yc = y + (yb - y) * (-da / (db - da));
        return (yc > y && yc < yb) ? yc : NAN;
    }
    bool pushCrossing(uint32_t a, uint32_t b, double y) {
        const double yc = crossing(a, b, y);
        if (std::isnan(yc)) return true;
        const uint64_t key = (uint64_t(std::min(a, b)) << 32) | std::max(a, b);
        if (!m_crossed.insert(key).second) return true;
        if (m_crossed.size() > GrInnerFanTriangulator::kMaxCrossings) return false;
        m_events.push(yc);
        return true;
    }
    void close(const Open& o, double bottom) {
        const Edge &l = m_edges[o.left], &r = m_edges[o.right];
        m_out.push_back({float(o.top), float(bottom), float(l.xAt(o.top)), float(r.xAt(o.top)), float(l.xAt(bottom)),
                         float(r.xAt(bottom)), o.weight});
    }
    void emitSlab(double top, double bottom);

    std::vector<Edge>& m_edges;
    FillRule m_rule;
    bool m_resolve;
    std::vector<GrInnerFanTriangulator::Trapezoid>& m_out;
    struct Key {
        double x, slope;
        uint32_t edge;
    };
    std::vector<uint32_t> m_active;
    std::vector<Key> m_keys;
    std::vector<Open> m_open;
    std::vector<int32_t> m_openOf; // per edge: its open trapezoid as left side, or -1
    std::vector<uint32_t> m_rightChecked; // per edge: the right neighbour last tested for a crossing
    std::priority_queue<double, std::vector<double>, std::greater<double>> m_events;
    std::unordered_set<uint64_t> m_crossed;
};

void Sweep::emitSlab(double top, double bottom) {
    for (Open& o : m_open) o.alive = false;
    const double mid = 0.5 * (top + bottom);
    int32_t w = 0;
    for (size_t i = 0; i + 1 < m_active.size(); ++i) {
        const uint32_t l = m_active[i], r = m_active[i + 1];
        w += m_edges[l].winding;
        int32_t weight = 0;
        if (m_resolve) weight = filled(m_rule, w) ? 1 : 0;
        else weight = std::clamp(w, -32767, 32767);
        if (weight == 0) continue;
        // A span of no width over the slab covers nothing.
        if (!(m_edges[l].xAt(mid) < m_edges[r].xAt(mid))) continue;
        const int32_t k = m_openOf[l];
        if (k >= 0 && m_open[k].right == r && m_open[k].weight == weight) {
            m_open[k].alive = true;
            continue;
        }
        if (k >= 0) { // its left edge now leads another span
            close(m_open[k], top);
            m_open[k].done = true;
        }
        m_open.push_back({l, r, weight, top, true, false});
        m_openOf[l] = int32_t(m_open.size() - 1);
    }
    // Close what did not continue and compact the list.
    size_t n = 0;
    for (size_t i = 0; i < m_open.size(); ++i) {
        const Open o = m_open[i];
        if (o.done) continue;
        if (!o.alive) {
            close(o, top);
            if (m_openOf[o.left] == int32_t(i)) m_openOf[o.left] = -1;
            continue;
        }
        m_open[n] = o;
        m_openOf[o.left] = int32_t(n);
        ++n;
    }
    m_open.resize(n);
}

bool Sweep::run(size_t* crossings) {
    m_openOf.assign(m_edges.size(), -1);
    m_rightChecked.assign(m_edges.size(), UINT32_MAX);
    std::vector<uint32_t> byTop(m_edges.size());
    for (uint32_t i = 0; i < byTop.size(); ++i) byTop[i] = i;
    std::sort(byTop.begin(), byTop.end(), [&](uint32_t a, uint32_t b) { return m_edges[a].y0 < m_edges[b].y0; });
    for (const Edge& e : m_edges) m_events.push(e.y1);
    size_t nextTop = 0;
    uint64_t work = 0;
    double y = 0.0;
    while (nextTop < byTop.size() || !m_events.empty()) {
        // The next event: the nearest edge top or queued bottom / crossing.
        y = nextTop < byTop.size() ? m_edges[byTop[nextTop]].y0 : INFINITY;
        if (!m_events.empty()) y = std::min(y, m_events.top());
        while (!m_events.empty() && m_events.top() <= y) m_events.pop();

        // Edges ending here leave, edges starting here join.
        m_active.erase(std::remove_if(m_active.begin(), m_active.end(),
                                      [&](uint32_t e) { return m_edges[e].y1 <= y; }),
                       m_active.end());
        while (nextTop < byTop.size() && m_edges[byTop[nextTop]].y0 <= y) m_active.push_back(byTop[nextTop++]);
        if (m_active.empty()) {
            for (const Open& o : m_open) close(o, y);
            m_open.clear();
            continue;
        }
        sortActive(y);
        // Only pairs that became neighbours here can add a crossing.
        for (size_t i = 0; i + 1 < m_active.size(); ++i) {
            const uint32_t a = m_active[i], b = m_active[i + 1];
            if (m_rightChecked[a] == b) continue;
            m_rightChecked[a] = b;
            if (!pushCrossing(a, b, y)) return false;
        }

        double next = nextTop < byTop.size() ? m_edges[byTop[nextTop]].y0 : INFINITY;
        if (!m_events.empty()) next = std::min(next, m_events.top());
        if (!(next > y) || next == INFINITY) continue; // cannot happen with edges active
        // No two edges cross within (y, next), so the order just below y holds
        // over the whole slab.
        work += m_active.size();
        if (work > kMaxSweepWork) return false;
        emitSlab(y, next);
    }
    for (const Open& o : m_open) close(o, y);
    m_open.clear();
    *crossings = m_crossed.size();
    return true;
}
} // namespace

GrInnerFanTriangulator::GrInnerFanTriangulator(const RawPath& path,
                                               const Mat2D& viewMatrix,
                                               FillRule fillRule,
                                               CurveMode curveMode,
                                               float tolerance)
    : m_fillRule(fillRule), m_bounds() {
    if (!(tolerance > 0.0f) || !std::isfinite(tolerance)) tolerance = 0.25f;

    // Contours as point lists in pixels; curves become chords or flattened runs.
    std::vector<Vec2D> points;
    std::vector<size_t> contourStarts;
    bool bad = false, huge = false;
    auto check = [&](Vec2D p) {
        if (!std::isfinite(p.x) || !std::isfinite(p.y)) bad = true;
        else if (std::abs(p.x) > kMaxCoordinate || std::abs(p.y) > kMaxCoordinate) huge = true;
    };
    uint32_t contour = 0;
    auto startContour = [&](Vec2D p) {
        contourStarts.push_back(points.size());
        points.push_back(viewMatrix * p);
        check(points.back());
    };
    path.forEach([&](PathVerb verb, const Vec2D* pts) {
        switch (verb) {
            case PathVerb::move:
                if (!contourStarts.empty()) ++contour;
                startContour(pts[0]);
                break;
            case PathVerb::line:
                if (contourStarts.empty()) startContour(pts[0]);
                points.push_back(viewMatrix * pts[1]);
                check(points.back());
                break;
            case PathVerb::quad:
            case PathVerb::cubic: {
                if (contourStarts.empty()) startContour(pts[0]);
                Vec2D p[4];
                for (int i = 0; i < 4; ++i) {
                    p[i] = viewMatrix * pts[i];
                    check(p[i]);
                }
                if (bad || huge) break;
                if (curveMode == CurveMode::flatten) {
                    const uint32_t n = gpu::wangs_formula::cubicSegments(p, 1.0f / tolerance);
                    for (uint32_t i = 1; i < n; ++i) points.push_back(gpu::evalCubic(p, float(i) / float(n)));
                    points.push_back(p[3]);
                } else {
                    if (!gpu::cubicIsFlat(p, tolerance)) m_outerCurves.push_back({{p[0], p[1], p[2], p[3]}, contour});
                    points.push_back(p[3]);
                }
                break;
            }
            case PathVerb::close: break;
        }
    });
    if (bad || huge) {
        m_status = bad ? Status::nonFinite : Status::tooLarge;
        m_outerCurves.clear();
        return;
    }

    // Edges, without horizontal ones (they bound no span of the sweep).
    std::vector<Edge> edges;
    contourStarts.push_back(points.size());
    m_bounds = AABB::forExpansion();
    for (size_t c = 0; c + 1 < contourStarts.size(); ++c) {
        const size_t begin = contourStarts[c], end = contourStarts[c + 1];
        for (size_t i = begin; i < end; ++i) {
            const Vec2D a = points[i], b = points[i + 1 < end ? i + 1 : begin];
            m_bounds.expand(a);
            if (a.y == b.y) continue;
            if (edges.size() >= kMaxEdges) {
                m_status = Status::tooComplex;
                m_outerCurves.clear();
                m_bounds = AABB();
                return;
            }
            if (a.y < b.y) edges.push_back({a.x, a.y, b.x, b.y, -1});
            else edges.push_back({b.x, b.y, a.x, a.y, +1});
        }
    }
    if (points.empty()) m_bounds = AABB();
    m_edgeCount = edges.size();

    Sweep sweep(edges, fillRule, m_outerCurves.empty(), m_traps);
    if (!sweep.run(&m_crossingCount)) {
        m_status = Status::tooComplex;
        m_traps.clear();
        m_outerCurves.clear();
        return;
    }
    for (const Trapezoid& t : m_traps) m_vertexCount += (t.topLeft < t.topRight ? 3 : 0) + (t.bottomLeft < t.bottomRight ? 3 : 0);
}

size_t GrInnerFanTriangulator::writeVertices(gpu::TriangleVertex* out, uint16_t pathID) const {
    using gpu::TriangleVertex;
    TriangleVertex* p = out;
    for (const Trapezoid& t : m_traps) {
        const uint32_t w = packWeightPathID(int16_t(t.weight), pathID);
        const TriangleVertex tl{t.topLeft, t.top, w}, tr{t.topRight, t.top, w};
        const TriangleVertex br{t.bottomRight, t.bottom, w}, bl{t.bottomLeft, t.bottom, w};
        // Clockwise on a y-down screen: along the top to the right, then down.
        if (t.topLeft < t.topRight) *p++ = tl, *p++ = tr, *p++ = br;
        if (t.bottomLeft < t.bottomRight) *p++ = tl, *p++ = br, *p++ = bl;
    }
    return size_t(p - out);
}

float GrInnerFanTriangulator::cost(float screenArea, uint64_t pathSize) {
    const double n = double(std::max<uint64_t>(pathSize, 2));
    return float(double(screenArea) / (n * std::log2(n)));
}

} // namespace rive
