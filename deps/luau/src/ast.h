// The syntax tree that the parser builds and the compiler walks. Names are
// resolved while parsing: every use of a local points at its Local record, and
// each function lists the outer locals it captures in first-use order. Types
// are parsed and dropped, so nothing here describes them.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace luau {

struct Function;

struct Local {
  std::string name;
  int line = 0;
  Function* owner = nullptr;  // the function whose frame holds it
  bool written = false;       // assigned after its declaration
  bool captured = false;      // used by an inner function
};

enum class ExprKind {
  Nil,
  True,
  False,
  Number,
  String,
  Varargs,
  Local,
  Global,
  IndexName,
  IndexExpr,
  Call,
  Function,
  Table,
  Unary,
  Binary,
  Group,
  IfElse,
  Interp
};

enum class UnOp { Minus, Not, Len };
enum class BinOp { Add, Sub, Mul, Div, IDiv, Mod, Pow, Concat, Eq, Ne, Lt, Le, Gt, Ge, And, Or };

struct Expr {
  ExprKind kind;
  int line;
  Expr(ExprKind k, int l) : kind(k), line(l) {}
  virtual ~Expr() = default;
};

struct Block;

struct ExprNumber : Expr {
  double value;
  ExprNumber(int l, double v) : Expr(ExprKind::Number, l), value(v) {}
};
struct ExprString : Expr {
  std::string value;
  ExprString(int l, std::string v) : Expr(ExprKind::String, l), value(std::move(v)) {}
};
struct ExprLocal : Expr {
  Local* local;
  bool upvalue;  // refers to a local of an enclosing function
  ExprLocal(int l, Local* lo, bool up) : Expr(ExprKind::Local, l), local(lo), upvalue(up) {}
};
struct ExprGlobal : Expr {
  std::string name;
  ExprGlobal(int l, std::string n) : Expr(ExprKind::Global, l), name(std::move(n)) {}
};
struct ExprIndexName : Expr {
  Expr* object;
  std::string name;
  int nameLine;
  ExprIndexName(int l, Expr* o, std::string n, int nl)
      : Expr(ExprKind::IndexName, l), object(o), name(std::move(n)), nameLine(nl) {}
};
struct ExprIndexExpr : Expr {
  Expr* object;
  Expr* index;
  ExprIndexExpr(int l, Expr* o, Expr* i) : Expr(ExprKind::IndexExpr, l), object(o), index(i) {}
};
struct ExprCall : Expr {
  Expr* func;
  std::vector<Expr*> args;
  bool self = false;  // a method call: func is an ExprIndexName for obj:name
  ExprCall(int l, Expr* f) : Expr(ExprKind::Call, l), func(f) {}
};

struct Function {
  Function* parent = nullptr;
  std::vector<Local*> params;
  Local* self = nullptr;
  bool vararg = false;
  Block* body = nullptr;
  std::string debugname;
  int line = 0;
  std::vector<Local*> upvals;  // captured outer locals, first-use order
  bool hasLoops = false;
  int protoId = -1;  // set by the compiler
};

struct ExprFunction : Expr {
  Function* func;
  ExprFunction(int l, Function* f) : Expr(ExprKind::Function, l), func(f) {}
};

struct TableItem {
  enum Kind { List, Record, General } kind;
  Expr* key;  // Record: an ExprString; General: any; List: null
  Expr* value;
};
struct ExprTable : Expr {
  std::vector<TableItem> items;
  explicit ExprTable(int l) : Expr(ExprKind::Table, l) {}
};
struct ExprUnary : Expr {
  UnOp op;
  Expr* expr;
  ExprUnary(int l, UnOp o, Expr* e) : Expr(ExprKind::Unary, l), op(o), expr(e) {}
};
struct ExprBinary : Expr {
  BinOp op;
  Expr* left;
  Expr* right;
  ExprBinary(int l, BinOp o, Expr* a, Expr* b) : Expr(ExprKind::Binary, l), op(o), left(a), right(b) {}
};
struct ExprGroup : Expr {
  Expr* expr;
  ExprGroup(int l, Expr* e) : Expr(ExprKind::Group, l), expr(e) {}
};
struct ExprIfElse : Expr {
  Expr* cond;
  Expr* thenExpr;
  Expr* elseExpr;
  ExprIfElse(int l, Expr* c, Expr* t, Expr* e) : Expr(ExprKind::IfElse, l), cond(c), thenExpr(t), elseExpr(e) {}
};
struct ExprInterp : Expr {
  std::vector<std::string> strings;  // one more than exprs
  std::vector<Expr*> exprs;
  explicit ExprInterp(int l) : Expr(ExprKind::Interp, l) {}
};

enum class StatKind {
  Block,
  If,
  While,
  Repeat,
  Break,
  Continue,
  Return,
  Expr,
  Local,
  For,
  ForIn,
  Assign,
  CompoundAssign,
  Function,
  LocalFunction
};

struct Stat {
  StatKind kind;
  int line;
  Stat(StatKind k, int l) : kind(k), line(l) {}
  virtual ~Stat() = default;
};

struct Block : Stat {
  std::vector<Stat*> body;
  int endLine = 0;
  explicit Block(int l) : Stat(StatKind::Block, l) {}
};
struct StatIf : Stat {
  Expr* cond;
  Block* thenBody;
  Stat* elseBody = nullptr;  // Block, StatIf (elseif) or null
  StatIf(int l, Expr* c, Block* t) : Stat(StatKind::If, l), cond(c), thenBody(t) {}
};
struct StatWhile : Stat {
  Expr* cond;
  Block* body;
  StatWhile(int l, Expr* c, Block* b) : Stat(StatKind::While, l), cond(c), body(b) {}
};
struct StatRepeat : Stat {
  Block* body;
  Expr* cond = nullptr;
  StatRepeat(int l, Block* b) : Stat(StatKind::Repeat, l), body(b) {}
};
struct StatReturn : Stat {
  std::vector<Expr*> list;
  explicit StatReturn(int l) : Stat(StatKind::Return, l) {}
};
struct StatExpr : Stat {
  Expr* expr;
  StatExpr(int l, Expr* e) : Stat(StatKind::Expr, l), expr(e) {}
};
struct StatLocal : Stat {
  std::vector<Local*> vars;
  std::vector<Expr*> values;
  explicit StatLocal(int l) : Stat(StatKind::Local, l) {}
};
struct StatFor : Stat {
  Local* var = nullptr;
  Expr* from = nullptr;
  Expr* to = nullptr;
  Expr* step = nullptr;
  Block* body = nullptr;
  explicit StatFor(int l) : Stat(StatKind::For, l) {}
};
struct StatForIn : Stat {
  std::vector<Local*> vars;
  std::vector<Expr*> values;
  Block* body = nullptr;
  explicit StatForIn(int l) : Stat(StatKind::ForIn, l) {}
};
struct StatAssign : Stat {
  std::vector<Expr*> vars;
  std::vector<Expr*> values;
  explicit StatAssign(int l) : Stat(StatKind::Assign, l) {}
};
struct StatCompoundAssign : Stat {
  BinOp op;
  Expr* var;
  Expr* value;
  StatCompoundAssign(int l, BinOp o, Expr* v, Expr* e) : Stat(StatKind::CompoundAssign, l), op(o), var(v), value(e) {}
};
struct StatFunction : Stat {
  Expr* target;
  ExprFunction* func;
  StatFunction(int l, Expr* t, ExprFunction* f) : Stat(StatKind::Function, l), target(t), func(f) {}
};
struct StatLocalFunction : Stat {
  Local* var;
  ExprFunction* func;
  StatLocalFunction(int l, Local* v, ExprFunction* f) : Stat(StatKind::LocalFunction, l), var(v), func(f) {}
};

// Owns every node of one parse.
struct AstArena {
  std::vector<std::unique_ptr<Expr>> exprs;
  std::vector<std::unique_ptr<Stat>> stats;
  std::vector<std::unique_ptr<Local>> locals;
  std::vector<std::unique_ptr<Function>> functions;

  template <typename T, typename... Args>
  T* expr(Args&&... args) {
    T* e = new T(std::forward<Args>(args)...);
    exprs.emplace_back(e);
    return e;
  }
  template <typename T, typename... Args>
  T* stat(Args&&... args) {
    T* s = new T(std::forward<Args>(args)...);
    stats.emplace_back(s);
    return s;
  }
};

struct ParseResult {
  AstArena arena;
  Function* main = nullptr;
  std::vector<std::string> assignedGlobals;
  bool usesFenv = false;  // getfenv or setfenv appear as globals
};

struct SyntaxError {
  int line;
  std::string message;
};

// Throws SyntaxError on the first error.
void parse(const char* source, size_t size, ParseResult& result);

// Raises a parse or compile error. Built without exceptions (LUAU_HOST_UNWIND)
// the error is kept in pendingSyntaxError() and raised as a long jump.
[[noreturn]] void raiseSyntaxError(int line, const std::string& message);
#ifdef LUAU_HOST_UNWIND
constexpr int kSyntaxRefused = -2;
SyntaxError& pendingSyntaxError();
#endif

}  // namespace luau
