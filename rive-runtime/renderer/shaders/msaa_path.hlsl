// The msaa_path chunk of the depth-stencil (msaa) and atomics modes is not written
// yet; a pipeline that needs it fails to compile and names this line.
#error msaa_path is not implemented
