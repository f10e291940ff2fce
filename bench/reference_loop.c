/* The benchmark formulas as a plain C loop, for comparison: the same integer
   computations as the compiled formulas, over the same image, one thread.
   Build: gcc -O2 -o reference_loop reference_loop.c -lm
   Run:   reference_loop WIDTH HEIGHT REPETITIONS  -> "name ns_per_pixel" lines */
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

enum { Z = 3 };
static int W, H;
static uint8_t *in, *out;
static int16_t cosT[1024];
static uint16_t atanT[1024], magT[1024];
static uint8_t map0[256];
static int32_t rndT[56];
static int rndNext, rndNextP;

static void BuildTables(void) {
    for (int k = 0; k < 1024; k++) cosT[k] = (int16_t)lround(cos(2 * M_PI * k / 1024) * 16384);
    for (int i = 0; i < 1024; i++) atanT[i] = (uint16_t)lround(atan2(i + 1, 1024) * 65536);
    for (int i = 0; i < 1024; i++) magT[i] = (uint16_t)((sqrt(i * (double)i + 1048576.0) - 1023.5) * 64);
    for (int j = 0; j < 256; j++) map0[j] = (uint8_t)(255 - j);
}

static void Seed(int32_t seed) {
    int32_t mj = 161803398 - (seed & 0x7FFF), mk = 1;
    rndT[55] = mj;
    for (int i = 1; i <= 54; i++) {
        int ii = (21 * i) % 55;
        rndT[ii] = mk;
        int32_t t = (int32_t)((uint32_t)mj - (uint32_t)mk);
        mj = mk;
        mk = t;
    }
    for (int k = 0; k < 4; k++)
        for (int i = 1; i <= 55; i++) rndT[i] = (int32_t)((uint32_t)rndT[i] - (uint32_t)rndT[1 + (i + 30) % 55]);
    rndNext = 0;
    rndNextP = 31;
}

static inline int32_t Rnd(int32_t a, int32_t b) {
    if (++rndNextP == 56) rndNextP = 1;
    if (++rndNext == 56) rndNext = 1;
    rndT[rndNext] = (int32_t)((uint32_t)rndT[rndNext] - (uint32_t)rndT[rndNextP]);
    int32_t span = (int32_t)((uint32_t)b - (uint32_t)a);
    if (span < 0) return 0;
    return a + (int32_t)((uint32_t)rndT[rndNext] % ((uint32_t)span + 1));
}

static inline int32_t Angle(int32_t h, int32_t v) {
    int flags = 0;
    if (v < 0) { v = -v; flags |= 4; }
    if (h < 0) { h = -h; flags |= 3; }
    uint32_t lo, hi;
    if (v > h) { flags ^= 1; lo = h; hi = v; } else { lo = v; hi = h; }
    int32_t base = 0;
    if (lo > 0) {
        uint32_t q = (uint32_t)(((uint64_t)lo * 1024) / hi);
        if (q > 0) base = (int32_t)(atanT[q - 1] * 512u / 205888u);
    }
    if (flags & 1) base = 256 - base;
    if (flags & 2) base += 256;
    if (flags & 4) base = -base;
    return base;
}

static inline int32_t Magnitude(int32_t h, int32_t v) {
    uint32_t a = (uint32_t)(h < 0 ? -h : h), b = (uint32_t)(v < 0 ? -v : v), hi, factor;
    if (a == b) { hi = a; factor = 27146; }
    else {
        uint32_t lo = a < b ? a : b;
        hi = a < b ? b : a;
        factor = magT[((uint64_t)lo * 1024) / hi];
    }
    return (int32_t)(hi + (uint32_t)(((uint64_t)factor * hi) >> 16));
}

static inline int32_t R2(int32_t angle, int32_t len) {
    return (int32_t)(((int64_t)len * cosT[angle & 1023] + 8191) >> 14);
}

static inline int32_t Src(int32_t a, int32_t b, int32_t c) {
    if (c < 0 || c >= Z) return 0;
    if (a < 0) a = 0;
    if (a > W - 1) a = W - 1;
    if (b < 0) b = 0;
    if (b > H - 1) b = H - 1;
    return in[(size_t)b * W * Z + (size_t)a * Z + c];
}

static inline uint8_t Clamp(int32_t v) { return v < 0 ? 0 : v > 255 ? 255 : (uint8_t)v; }

#define LOOP(EXPR)                                            \
    for (int32_t y = 0; y < H; y++)                           \
        for (int32_t x = 0; x < W; x++)                       \
            for (int32_t z = 0; z < Z; z++) {                 \
                int32_t c = in[((size_t)y * W + x) * Z + z];  \
                (void)c;                                      \
                out[((size_t)y * W + x) * Z + z] = Clamp(EXPR); \
            }

static void Copy(void) { LOOP(c) }
static void Arith(void) { LOOP(c * 3 / 4 + 32) }
static void Cond(void) { LOOP(c > 128 ? 255 - c : c * 2) }
static void Mirror(void) { LOOP(Src(W - 1 - x, y, z)) }
static void Swirl(void) {
    LOOP(({
        int32_t d = Angle(x - (W >> 1), y - (H >> 1)), m = Magnitude(x - (W + 1) / 2, y - (H + 1) / 2);
        int32_t a = d + m / 8, h = (W >> 1) + R2(a, m), v = (H >> 1) + R2(a - 256, m);
        h = h < 0 ? 0 : h >= W ? W - 1 : h;
        v = v < 0 ? 0 : v >= H ? H - 1 : v;
        in[(size_t)v * W * Z + (size_t)h * Z + z];
    }))
}
static void Blur(void) {
    static const int32_t k[9] = {1, 2, 1, 2, 4, 2, 1, 2, 1};
    LOOP(({
        int32_t s = 0;
        for (int i = 0; i < 3; i++)
            for (int j = 0; j < 3; j++) s += k[3 * i + j] * Src(x - 1 + j, y - 1 + i, z);
        s / 16;
    }))
}
static void Polar(void) { LOOP(Angle(x - W / 2, y - H / 2) / 4 + Magnitude(x - W / 2, y - H / 2) / 8) }
static void Map(void) { LOOP(map0[c]) }
static void Noise(void) { LOOP(Rnd(0, c)) }

static double Now(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec + t.tv_nsec * 1e-9;
}

int main(int argc, char** argv) {
    W = argc > 1 ? atoi(argv[1]) : 2048;
    H = argc > 2 ? atoi(argv[2]) : 2048;
    int reps = argc > 3 ? atoi(argv[3]) : 3;
    in = malloc((size_t)W * H * Z);
    out = malloc((size_t)W * H * Z);
    for (size_t i = 0; i < (size_t)W * H * Z; i++) in[i] = (uint8_t)(i * 2654435761u >> 24);
    BuildTables();
    struct { const char* name; void (*run)(void); } set[] = {
        {"copy", Copy}, {"arith", Arith}, {"cond", Cond}, {"src", Mirror}, {"rad", Swirl},
        {"cnv", Blur}, {"polar", Polar}, {"map", Map}, {"rnd", Noise},
    };
    unsigned sum = 0;
    for (size_t f = 0; f < sizeof set / sizeof set[0]; f++) {
        double best = 1e30;
        for (int r = 0; r < reps; r++) {
            Seed(0);
            double t0 = Now();
            set[f].run();
            double t = Now() - t0;
            if (t < best) best = t;
            sum += out[(size_t)r * 7919 % ((size_t)W * H * Z)];
        }
        printf("%s %.3f\n", set[f].name, best * 1e9 / ((double)W * H));
    }
    fprintf(stderr, "checksum %u\n", sum);
    return 0;
}
