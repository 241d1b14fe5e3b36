/* Floating point: a Mandelbrot set in double precision and a single
 * precision particle step. */
#include "bench.h"

static float px[1024], py[1024], vx[1024], vy[1024];

BENCH_ENTRY(floats) {
  int32_t inside = 0;
  for (int y = 0; y < 200; ++y)
    for (int x = 0; x < 200; ++x) {
      /* Maps the 200 by 200 grid to real parts from -1.5 to 0.49 and imaginary parts from -1 to
         0.99. */
      double cr = x / 100.0 - 1.5, ci = y / 100.0 - 1.0, zr = 0, zi = 0;
      int k = 0;
      while (k < 100 && zr * zr + zi * zi < 4.0) {
        /* The new real part waits in t because the next line still needs the old zr. */
        double t = zr * zr - zi * zi + cr;
        zi = 2 * zr * zi + ci;
        zr = t;
        ++k;
      }
      inside += k == 100;
    }
  for (int i = 0; i < 1024; ++i) px[i] = (float)i, py[i] = (float)(i % 7), vx[i] = 0, vy[i] = 1;
  for (int step = 0; step < 400; ++step)
    for (int i = 0; i < 1024; ++i) {
      float dx = 512.0f - px[i], dy = 3.0f - py[i];
      /* The added 1 keeps the divisor above zero even for a particle exactly at the centre of
         attraction. */
      float d2 = dx * dx + dy * dy + 1.0f;
      vx[i] += dx / d2 * 0.5f;
      vy[i] += dy / d2 * 0.5f;
      px[i] += vx[i] * 0.01f;
      py[i] += vy[i] * 0.01f;
    }
  return inside + (int32_t)px[100];
}
