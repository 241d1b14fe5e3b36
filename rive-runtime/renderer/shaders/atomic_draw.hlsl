// The atomic_draw chunk of the depth-stencil (msaa) and atomics modes is not written
// yet; a pipeline that needs it fails to compile and names this line.
#error atomic_draw is not implemented
