// Builtins for the FASTCALL instructions. A builtin returns the number of
// results it wrote, or -1 to decline, in which case the ordinary call runs.
#include "bytecode.h"
#include "core.h"

#include <cmath>

namespace luau
{

namespace
{

template<double (*F)(double)> int math1(lua_State*, StkId res, TValue* arg0, int nresults, StkId, int nparams)
{
    if (nparams >= 1 && nresults <= 1 && ttisnumber(arg0))
    {
        setnvalue(res, F(nvalue(arg0)));
        return 1;
    }
    return -1;
}

double absd(double x) { return std::fabs(x); }
double floord(double x) { return std::floor(x); }
double ceild(double x) { return std::ceil(x); }
double sqrtd(double x) { return std::sqrt(x); }
double sind(double x) { return std::sin(x); }
double cosd(double x) { return std::cos(x); }

int fmax(lua_State*, StkId res, TValue* arg0, int nresults, StkId args, int nparams)
{
    if (nparams == 2 && nresults <= 1 && ttisnumber(arg0) && ttisnumber(args))
    {
        double a = nvalue(arg0), b = nvalue(args);
        setnvalue(res, b > a ? b : a);
        return 1;
    }
    return -1;
}

int fmin(lua_State*, StkId res, TValue* arg0, int nresults, StkId args, int nparams)
{
    if (nparams == 2 && nresults <= 1 && ttisnumber(arg0) && ttisnumber(args))
    {
        double a = nvalue(arg0), b = nvalue(args);
        setnvalue(res, b < a ? b : a);
        return 1;
    }
    return -1;
}

struct Table256
{
    luau_FastFunction f[256] = {};
    Table256()
    {
        f[LBF_MATH_ABS] = math1<absd>;
        f[LBF_MATH_FLOOR] = math1<floord>;
        f[LBF_MATH_CEIL] = math1<ceild>;
        f[LBF_MATH_SQRT] = math1<sqrtd>;
        f[LBF_MATH_SIN] = math1<sind>;
        f[LBF_MATH_COS] = math1<cosd>;
        f[LBF_MATH_MAX] = fmax;
        f[LBF_MATH_MIN] = fmin;
    }
};

const Table256 kTable;

} // namespace

const luau_FastFunction* const luauF_tablePtr = kTable.f;

} // namespace luau
