/* The public header is plain C: this unit compiles it as C11, with its layout
   checks, so a C host can include it. */
#include "ulvove_graphics.h"

int ulvove_header_is_c(void);
int ulvove_header_is_c(void) { return (int)sizeof(UlvoveFrameInfo) + ULVOVE_ABI_VERSION; }
