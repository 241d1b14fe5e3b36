// The shared library is the whole of ulvoscene_core_internal; exports.map keeps
// everything but the UlvoScene_ functions local.
