// What the reader and the writer share inside the stand-in.
#pragma once

namespace ulvo::mf {

// Whether MFStartup has been called more often than MFShutdown.
bool started();

}  // namespace ulvo::mf
