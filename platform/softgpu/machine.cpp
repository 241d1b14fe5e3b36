// The per-thread machine: register file set up once, reset for every wave.
#include "exec.h"

namespace softgpu {

Machine::Machine(std::shared_ptr<const Program> program, uint32_t lanes)
    : program_(std::move(program)), exec_(new Exec) {
  Exec& x = *exec_;
  const Program& p = *program_;
  x.p = &p;
  x.W = lanes ? lanes : p.lanes;
  x.code = p.fastCode.data();
  x.regs.assign(size_t(p.rows + p.padRows) * x.W, 0);
  x.R = x.regs.data();
  for (auto [r, v] : p.constants)
    for (uint32_t l = 0; l < x.W; ++l) x.R[size_t(r) * x.W + l] = v;
  x.act.assign(x.W, 0);
  x.alive.assign(x.W, 0);
  x.write.assign(x.W, 0);
  x.edgeLanes.assign(x.W, 0);
  x.scratch.assign(size_t(p.maxResult) * x.W, 0);
  x.temp.assign(size_t(std::max(p.maxTemp, 16u)) * x.W, 0);
}

Machine::~Machine() = default;

uint32_t* Machine::row(uint32_t r) { return exec_->row(r); }

void Machine::setReference(bool reference) {
  exec_->code = reference ? program_->code.data() : program_->fastCode.data();
}

void Machine::setShared(uint32_t* words) { exec_->shared = words; }

void Machine::setBudget(uint64_t backEdges) { exec_->budgetPerWave = backEdges ? backEdges : 1; }

void Machine::begin(const uint8_t* activeLanes, const uint8_t* writingLanes) {
  Exec& x = *exec_;
  const Program& p = *program_;
  // Variables start at zero in every wave, so no value leaks from an earlier wave.
  memset(x.R + size_t(p.varBegin) * x.W, 0, size_t(p.varEnd - p.varBegin) * x.W * 4);
  for (auto [r, v] : p.varInits)
    for (uint32_t l = 0; l < x.W; ++l) x.R[size_t(r) * x.W + l] = v;
  // Through local pointers: a byte store may alias the vectors' own pointers,
  // which would be reloaded on every lane otherwise.
  uint8_t* act = x.act.data();
  uint8_t* alive = x.alive.data();
  uint8_t* write = x.write.data();
  for (uint32_t l = 0; l < x.W; ++l) {
    const uint8_t a = activeLanes[l] ? 1 : 0;
    act[l] = a;
    alive[l] = a;
    write[l] = a & (writingLanes[l] ? 1 : 0);
  }
  x.anyKilled = false;
  x.depth = 0;
  x.budget = x.budgetPerWave;
  x.hung = false;
}

bool Machine::run(const Bindings& bindings) {
  Exec& x = *exec_;
  x.bind = bindings;
  const uint8_t* act = x.act.data();
  uint32_t count = 0;
  for (uint32_t l = 0; l < x.W; ++l) count += act[l];
  x.full = count == x.W;
  runFunction(x, program_->entry);
  return !x.hung;
}

const uint8_t* Machine::alive() const { return exec_->write.data(); }

}  // namespace softgpu
