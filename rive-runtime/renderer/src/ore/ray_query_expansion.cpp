// The scan for the ray intrinsics' definitions and the inline ray-query text
// that replaces their bodies.
#include "rive/renderer/ore/ray_query_expansion.hpp"

#include <string_view>
#include <vector>

namespace rive::ore {

namespace {

// Rewrites shader source in place, giving the functions ulvoRayOccluded and ulvoRayHit bodies made
// of HLSL inline ray-query code. expandRayIntrinsics finds each definition by matching text, and
// the body builders paste in the parameter, return type and field names the source itself uses, so
// the author's signatures stay as written. Offsets in a Definition go stale with each edit, so
// every function is searched for, checked and spliced before the next search starts. The resource
// declarations the new bodies rely on are put in front once both functions are done.
bool isIdent(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'; }

// The last run of identifier characters of a piece, after its trailing
// non-identifier characters are dropped; empty when it has none.
std::string lastIdentifier(std::string_view piece) {
  // For " float3 dir " end backs up from 12 to 11 and start walks down to 8, which yields "dir".
  size_t end = piece.size();
  while (end > 0 && !isIdent(piece[end - 1])) --end;
  size_t start = end;
  while (start > 0 && isIdent(piece[start - 1])) --start;
  return std::string(piece.substr(start, end - start));
}

// Offsets index the string that was searched and hold only until it is edited. The range from
// braceOpen up to bodyEnd covers both braces, so a replacement must bring its own.
struct Definition {
  size_t returnTypeStart = 0;
  size_t braceOpen = 0;
  size_t bodyEnd = 0;  // just after the matching closing brace
  std::string returnType;
  // Names only, in declaration order; the body builders pick them by position.
  std::vector<std::string> parameters;
};

// Tries each occurrence of the name in turn: `continue` rejects one and resumes after it, while
// `return false` ends the search. The output is written only once a complete definition has
// matched.
bool findDefinition(const std::string& s, std::string_view name, Definition* out) {
  size_t from = 0;
  while (true) {
    const size_t at = s.find(name, from);
    if (at == std::string::npos) return false;
    from = at + name.size();
    const size_t after = at + name.size();
    // Accepts the name only as a whole word, so ulvoRayHit does not match inside ulvoRayHit2 or
    // my_ulvoRayHit.
    if ((at > 0 && isIdent(s[at - 1])) || after >= s.size() || isIdent(s[after])) continue;
    size_t i = after;
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    if (i >= s.size() || s[i] != '(') continue;
    // The first closing parenthesis ends the list, so parameters must not contain parentheses of
    // their own.
    const size_t close = s.find(')', i);
    if (close == std::string::npos) return false;
    size_t j = close + 1;
    while (j < s.size() && (s[j] == ' ' || s[j] == '\t' || s[j] == '\n' || s[j] == '\r')) ++j;
    if (j >= s.size() || s[j] != '{') continue;  // a call or a declaration
    // The return type stands on the name's own line.
    size_t k = at;
    while (k > 0 && (s[k - 1] == ' ' || s[k - 1] == '\t')) --k;
    size_t typeStart = k;
    while (typeStart > 0 && isIdent(s[typeStart - 1])) --typeStart;
    // With no word before the name on its line there is no return type to record, so the
    // occurrence is passed over.
    if (typeStart == k) continue;
    int depth = 0;
    size_t end = std::string::npos;
    // Counting starts on the opening brace itself, so "{ a { b } }" runs 1, 2, 1, 0 and stops at
    // the partner of the first brace, past nested blocks.
    for (size_t b = j; b < s.size(); ++b) {
      if (s[b] == '{') {
        ++depth;
      } else if (s[b] == '}' && --depth == 0) {
        end = b + 1;
        break;
      }
    }
    if (end == std::string::npos) return false;
    out->returnTypeStart = typeStart;
    out->braceOpen = j;
    out->bodyEnd = end;
    out->returnType = s.substr(typeStart, k - typeStart);
    out->parameters.clear();
    // The view leaves out both parentheses. It points into s, so s must not change while the
    // pieces are read.
    std::string_view list(s.data() + i + 1, close - i - 1);
    size_t pieceStart = 0;
    while (true) {
      const size_t comma = list.find(',', pieceStart);
      const std::string name =
          lastIdentifier(list.substr(pieceStart, comma == std::string_view::npos ? list.npos : comma - pieceStart));
      // An empty list "()" still gives one piece, which has no identifier; skipping it makes the
      // parameter count 0.
      if (!name.empty()) out->parameters.push_back(name);
      if (comma == std::string_view::npos) break;
      pieceStart = comma + 1;
    }
    return true;
  }
}

// The field names of `struct T { ... }`, in order; false when it is not found.
bool findStructFields(const std::string& s, const std::string& type, std::vector<std::string>* fields) {
  const std::string needle = "struct " + type;
  size_t from = 0;
  while (true) {
    const size_t at = s.find(needle, from);
    if (at == std::string::npos) return false;
    from = at + 1;
    const size_t after = at + needle.size();
    // Keeps a search for "struct Hit" from stopping at "struct HitInfo".
    if (after < s.size() && isIdent(s[after])) continue;
    const size_t open = s.find('{', after);
    if (open == std::string::npos) return false;
    const size_t close = s.find('}', open);
    if (close == std::string::npos) return false;
    fields->clear();
    std::string_view body(s.data() + open + 1, close - open - 1);
    size_t pieceStart = 0;
    // Each semicolon closes one field, so "float t; uint id;" gives t and id, and text after the
    // last semicolon is ignored.
    for (size_t semicolon; (semicolon = body.find(';', pieceStart)) != std::string_view::npos;
         pieceStart = semicolon + 1) {
      const std::string name = lastIdentifier(body.substr(pieceStart, semicolon - pieceStart));
      if (!name.empty()) fields->push_back(name);
    }
    return true;
  }
}

// Reads p[0] to p[3] unchecked, so the caller must have verified the count. The generated locals
// carry the ulvo_ prefix to stay apart from the parameter names pasted beside them.
std::string prologue(const std::vector<std::string>& p) {
  return "    RayDesc ulvo_r;\n    ulvo_r.Origin = " + p[0] + ";\n    ulvo_r.Direction = " + p[1] +
         ";\n    ulvo_r.TMin = " + p[2] + ";\n    ulvo_r.TMax = " + p[3] + ";\n";
}

// Any hit answers the question, hence the flag that ends the search at the first one. With
// triangles forced opaque and procedural primitives skipped, no candidate waits for a shader
// decision, so a single Proceed() finishes the traversal. The mask is cut to the 8 bits an
// instance mask has.
std::string occludedBody(const std::vector<std::string>& p) {
  return "{\n" + prologue(p) +
         "    RayQuery<RAY_FLAG_ACCEPT_FIRST_HIT_AND_END_SEARCH | RAY_FLAG_SKIP_PROCEDURAL_PRIMITIVES | "
         "RAY_FLAG_FORCE_OPAQUE> ulvo_q;\n    ulvo_q.TraceRayInline(ulvo_rt_scene, RAY_FLAG_NONE, uint(" +
         p[4] +
         ") & 0xFFu, ulvo_r);\n    ulvo_q.Proceed();\n    return ulvo_q.CommittedStatus() == COMMITTED_TRIANGLE_HIT ? "
         "1.0f : 0.0f;\n}";
}

// Strides in bytes that must match how the buffers are filled. The body reads a vertex attribute
// as a 12-byte normal followed by an 8-byte uv, which makes 20.
constexpr int kInstanceRecordSize = 32, kPosedNormalSize = 12, kVertexAttributeSize = 20;

std::string hitBody(const std::string& t, const std::vector<std::string>& f, const std::vector<std::string>& p) {
  const std::string inst = std::to_string(kInstanceRecordSize);
  const std::string posed = std::to_string(kPosedNormalSize);
  const std::string attr = std::to_string(kVertexAttributeSize);
  // The miss values are set first, so a ray that hits nothing returns a distance of -1. The four
  // fields are used by position: distance, instance, normal, uv.
  std::string s = "{\n    " + t + " ulvo_h;\n    ulvo_h." + f[0] + " = -1.0f;\n    ulvo_h." + f[1] +
                  " = 0u;\n    ulvo_h." + f[2] + " = float3(0.0f, 0.0f, 0.0f);\n    ulvo_h." + f[3] +
                  " = float2(0.0f, 0.0f);\n";
  s += prologue(p);
  // Unlike the occlusion query this one has no first-hit flag, because it must report the closest
  // triangle.
  s += "    RayQuery<RAY_FLAG_SKIP_PROCEDURAL_PRIMITIVES | RAY_FLAG_FORCE_OPAQUE> ulvo_q;\n    "
       "ulvo_q.TraceRayInline(ulvo_rt_scene, RAY_FLAG_NONE, uint(" +
       p[4];
  // The record's x and y are byte offsets of the indices and vertex attributes, z is the instance
  // value returned, and w holds flag bits. Instance 3 is read at byte 96.
  s += ") & 0xFFu, ulvo_r);\n    ulvo_q.Proceed();\n    if (ulvo_q.CommittedStatus() == COMMITTED_TRIANGLE_HIT)\n    "
       "{\n        uint4 ulvo_rec = ulvo_rt_instances.Load4(ulvo_q.CommittedInstanceIndex() * " +
       inst;
  // A triangle has three 4-byte indices, so primitive 5 starts 60 bytes in. The barycentrics weigh
  // the second and third vertex and the first gets the rest: (0.25, 0.5) gives weights 0.25, 0.25,
  // 0.5. Flag bit 2 selects the posed normals.
  s += "u);\n        uint3 ulvo_i = ulvo_rt_geometry.Load3(ulvo_rec.x + ulvo_q.CommittedPrimitiveIndex() * 12u);\n    "
       "    float2 ulvo_b = ulvo_q.CommittedTriangleBarycentrics();\n        float3 ulvo_w = float3(1.0f - ulvo_b.x - "
       "ulvo_b.y, ulvo_b.x, ulvo_b.y);\n        float3 ulvo_n;\n        if ((ulvo_rec.w & 2u) != 0u)\n        {\n     "
       "       uint ulvo_po = ulvo_rt_instances.Load(ulvo_q.CommittedInstanceIndex() * " +
       inst;
  s += "u + 16u);\n            ulvo_n = asfloat(ulvo_rt_posed.Load3(ulvo_po + ulvo_i.x * " + posed;
  s += "u)) * ulvo_w.x + asfloat(ulvo_rt_posed.Load3(ulvo_po + ulvo_i.y * " + posed;
  s += "u)) * ulvo_w.y + asfloat(ulvo_rt_posed.Load3(ulvo_po + ulvo_i.z * " + posed;
  s += "u)) * ulvo_w.z;\n        }\n        else\n        {\n            ulvo_n = "
       "asfloat(ulvo_rt_geometry.Load3(ulvo_rec.y "
       "+ ulvo_i.x * " +
       attr;
  s += "u)) * ulvo_w.x + asfloat(ulvo_rt_geometry.Load3(ulvo_rec.y + ulvo_i.y * " + attr;
  s += "u)) * ulvo_w.y + asfloat(ulvo_rt_geometry.Load3(ulvo_rec.y + ulvo_i.z * " + attr;
  // The uv sits 12 bytes into each attribute, behind the normal, so vertex 2 is read at 2 * 20 +
  // 12 = 52.
  s += "u)) * ulvo_w.z;\n        }\n        float2 ulvo_uv = asfloat(ulvo_rt_geometry.Load2(ulvo_rec.y + ulvo_i.x * " +
       attr;
  s += "u + 12u)) * ulvo_w.x + asfloat(ulvo_rt_geometry.Load2(ulvo_rec.y + ulvo_i.y * " + attr;
  s += "u + 12u)) * ulvo_w.y + asfloat(ulvo_rt_geometry.Load2(ulvo_rec.y + ulvo_i.z * " + attr;
  // Multiplying the row vector by world-to-object applies the inverse transpose, which keeps
  // normals perpendicular under uneven scale. Without flag bit 1 the normal simply faces back
  // along the ray.
  s += "u + 12u)) * ulvo_w.z;\n        ulvo_n = (ulvo_rec.w & 1u) != 0u\n            ? mul(ulvo_n, "
       "(float3x3)ulvo_q.CommittedWorldToObject3x4())\n            : -ulvo_r.Direction;\n        ulvo_h." +
       f[0];
  s += " = ulvo_q.CommittedRayT();\n        ulvo_h." + f[1];
  s += " = ulvo_rec.z;\n        ulvo_h." + f[2];
  s += " = normalize(ulvo_n);\n        ulvo_h." + f[3];
  s += " = ulvo_uv;\n    }\n    return ulvo_h;\n}";
  return s;
}

// A register space of its own keeps t0 to t3 here from clashing with the same registers in other
// spaces.
constexpr int kRaySpace = 63;

std::string declarations() {
  const std::string space = std::to_string(kRaySpace);
  return "RaytracingAccelerationStructure ulvo_rt_scene : register(t0, space" + space +
         ");\nByteAddressBuffer ulvo_rt_geometry : register(t1, space" + space +
         ");\nByteAddressBuffer ulvo_rt_instances : register(t2, space" + space +
         ");\nByteAddressBuffer ulvo_rt_posed : register(t3, space" + space + ");\n";
}

// Always returns false, so a caller can report and leave in one statement; error may be null.
bool fail(std::string* error, const char* reason) {
  if (error) *error = reason;
  return false;
}

}  // namespace

bool expandRayIntrinsics(std::string& source, std::string* error) {
  Definition occluded, hit;
  const bool hasOccluded = findDefinition(source, "ulvoRayOccluded", &occluded);
  if (hasOccluded) {
    // The generated body indexes p[0] to p[4], so any other count must be turned away here.
    if (occluded.parameters.size() != 5)
      return fail(error, "ulvoRayOccluded must take (origin, dir, tmin, tmax, mask)");
    source.replace(occluded.braceOpen, occluded.bodyEnd - occluded.braceOpen, occludedBody(occluded.parameters));
  }
  const bool hasHit = findDefinition(source, "ulvoRayHit", &hit);
  if (hasHit) {
    std::vector<std::string> fields;
    // The body indexes four fields by position, so the struct needs exactly four; their types are
    // not checked.
    if (hit.parameters.size() != 5 || !findStructFields(source, hit.returnType, &fields) || fields.size() != 4)
      return fail(
          error,
          "ulvoRayHit must take (origin, dir, tmin, tmax, mask) and return a struct of (t, instance, normal, uv)");
    source.replace(hit.braceOpen, hit.bodyEnd - hit.braceOpen, hitBody(hit.returnType, fields, hit.parameters));
  }
  if (!hasOccluded && !hasHit) return fail(error, "the source names an intrinsic but defines neither");
  // Goes to the very front because HLSL needs the resources declared before the functions that use
  // them.
  source.insert(0, declarations());
  return true;
}

}  // namespace rive::ore
