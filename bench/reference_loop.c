/* The benchmark formulas as the loops a C programmer would write for them:
   the same integer computations as the compiled formulas, over the same
   generated image and with the same lookup tables and sliders as
   `corvella bench`, so that every output is byte for byte the module's
   (bench/compare checks the hashes). Where a formula allows it the loop knows
   what the compiled code cannot: "src" mirrors without clamps, "cnv" runs the
   interior without clamps and the border rows and columns apart.

   Build: gcc -O2 -o reference_loop reference_loop.c -lm            (one thread)
          gcc -O2 -fopenmp -o reference_loop_omp reference_loop.c -lm  (OpenMP)
   Run:   reference_loop WIDTH HEIGHT REPETITIONS [THREADS]
          -> "name ns_per_pixel output_hash" lines; THREADS 0: OpenMP's default */
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#ifdef _OPENMP
#include <omp.h>
#endif

enum { Z = 3, LAG = 55, SHORT_LAG = 31 };
static int W, H, threads = 1;
static uint8_t *in, *out;
static int16_t cosT[1024];
static uint16_t atanT[1024], magT[1024];
static uint8_t map0[256];

/* HOSTKIT's fixed-point operations, which the module's tables come from. */
static int32_t RoundToInt32(double v) {
    double r = floor(v + 0.5);
    return r >= 2147483647.0 ? INT32_MAX : r <= -2147483648.0 ? INT32_MIN : (int32_t)r;
}
static int32_t FixDiv(int32_t a, int32_t b) {
    int64_t num = (int64_t)a * 65536, q = num / b, rem = num % b;
    if (2 * (rem < 0 ? -rem : rem) >= (b < 0 ? -(int64_t)b : b)) q += ((num < 0) != (b < 0)) ? -1 : 1;
    return (int32_t)q;
}
static int32_t Fix2Long(int32_t v) { return (int32_t)(((int64_t)v + 0x8000) >> 16); }

static void BuildTables(void) {
    for (int k = 0; k < 256; k++)
        cosT[k] = (int16_t)Fix2Long(RoundToInt32(cos(FixDiv(31416 * k, 5120000) / 65536.0) * 1073741824.0));
    cosT[256] = cosT[768] = 0;
    for (int n = 1; n < 256; n++) {
        cosT[256 + n] = (int16_t)-cosT[256 - n];
        cosT[768 + n] = cosT[256 - n];
    }
    for (int n = 0; n < 256; n++) cosT[512 + n] = (int16_t)-cosT[n];
    for (int i = 0; i < 1024; i++) atanT[i] = (uint16_t)RoundToInt32(atan2(i + 1, 1024) * 65536.0);
    for (int i = 0; i < 1024; i++) magT[i] = (uint16_t)(int32_t)((sqrt(i * (double)i + 1048576.0) - 1023.5) * 64);
    for (int j = 0; j < 256; j++) map0[j] = (uint8_t)(255 - j); /* sliders ctl(0) = 0, ctl(1) = 255 */
}

/* The generated image of `corvella bench`. */
static void FillImage(void) {
    uint8_t* p = in;
    for (int32_t y = 0; y < H; y++)
        for (int32_t x = 0; x < W; x++)
            for (int32_t z = 0; z < Z; z++) {
                uint32_t hash = ((uint32_t)x * 73856093u) ^ ((uint32_t)y * 19349663u) ^ ((uint32_t)z * 83492791u);
                *p++ = (uint8_t)(((x + y * 2) * (z + 1) + (hash >> 28)) & 0xFF);
            }
}

/* The subtractive generator as a lagged sequence: y[0..54] oldest first, the
   next value is y[0] - y[31]. A band of rows far into the image starts from
   the sequence skipped ahead by the draws of the rows before it. */
typedef struct { uint32_t y[LAG]; } Generator;

static Generator Seeded(int32_t seed) {
    int32_t t[56], mj = 161803398 - (seed & 0x7FFF), mk = 1;
    t[55] = mj;
    for (int i = 1; i <= 54; i++) {
        t[(21 * i) % 55] = mk;
        int32_t next = (int32_t)((uint32_t)mj - (uint32_t)mk);
        mj = mk;
        mk = next;
    }
    for (int k = 0; k < 4; k++)
        for (int i = 1; i <= 55; i++) t[i] = (int32_t)((uint32_t)t[i] - (uint32_t)t[1 + (i + 30) % 55]);
    Generator g;
    for (int j = 0; j < LAG; j++) g.y[j] = (uint32_t)t[j + 1]; /* draw indices 0 and 31 */
    return g;
}

/* a := a * b mod (t^55 + t^31 - 1), coefficients modulo 2^32. */
static void MulMod(uint32_t* a, const uint32_t* b) {
    uint32_t p[2 * LAG - 1] = {0};
    for (int i = 0; i < LAG; i++)
        for (int j = 0; j < LAG; j++) p[i + j] += a[i] * b[j];
    for (int k = 2 * LAG - 2; k >= LAG; k--) {
        p[k - LAG] += p[k];
        p[k - (LAG - SHORT_LAG)] -= p[k];
    }
    memcpy(a, p, LAG * sizeof *a);
}

static Generator Skip(Generator g, uint64_t draws) {
    uint32_t result[LAG] = {1}, power[LAG] = {0, 1}, y[2 * LAG];
    for (; draws; draws >>= 1) {
        if (draws & 1) MulMod(result, power);
        MulMod(power, power);
    }
    memcpy(y, g.y, sizeof g.y);
    for (int n = LAG; n < 2 * LAG; n++) y[n] = y[n - LAG] - y[n - LAG + SHORT_LAG];
    Generator s;
    for (int j = 0; j < LAG; j++) {
        uint32_t v = 0;
        for (int i = 0; i < LAG; i++) v += result[i] * y[i + j];
        s.y[j] = v;
    }
    return s;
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

static inline int32_t Clamped(int32_t v, int32_t top) { return v < 0 ? 0 : v > top ? top : v; }
static inline uint8_t Clamp(int32_t v) { return v < 0 ? 0 : v > 255 ? 255 : (uint8_t)v; }
static inline const uint8_t* InRow(int32_t y) { return in + (size_t)y * W * Z; }
static inline uint8_t* OutRow(int32_t y) { return out + (size_t)y * W * Z; }

/* One function per formula, filling rows y0..y1-1. */
#define ROWS(NAME, EXPR)                                                   \
    static void NAME(int32_t y0, int32_t y1) {                             \
        for (int32_t y = y0; y < y1; y++) {                                \
            const uint8_t* ir = InRow(y);                                  \
            uint8_t* orow = OutRow(y);                                     \
            for (int32_t x = 0; x < W; x++)                                \
                for (int32_t z = 0; z < Z; z++) {                          \
                    int32_t c = ir[x * Z + z];                             \
                    (void)c;                                               \
                    orow[x * Z + z] = Clamp(EXPR);                         \
                }                                                          \
        }                                                                  \
    }

ROWS(Copy, c)
ROWS(Arith, c * 3 / 4 + 32)
ROWS(Cond, c > 128 ? 255 - c : c * 2)
ROWS(Mirror, ir[(W - 1 - x) * Z + z])
ROWS(Swirl, ({
    int32_t d = Angle(x - (W >> 1), y - (H >> 1)), m = Magnitude(x - (W + 1) / 2, y - (H + 1) / 2);
    int32_t a = d + m / 8;
    InRow(Clamped((H >> 1) + R2(a - 256, m), H - 1))[Clamped((W >> 1) + R2(a, m), W - 1) * Z + z];
}))
ROWS(Polar, Angle(x - W / 2, y - H / 2) / 4 + Magnitude(x - W / 2, y - H / 2) / 8)
ROWS(Map, map0[c])

/* 1 2 1 / 2 4 2 / 1 2 1, divided by 16: the border reads the nearest pixel
   inside; the interior needs no clamps. */
static inline uint8_t BlurAt(int32_t x, int32_t y, int32_t z) {
    static const uint32_t k[9] = {1, 2, 1, 2, 4, 2, 1, 2, 1};
    uint32_t s = 0;
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++)
            s += k[3 * i + j] * InRow(Clamped(y - 1 + i, H - 1))[Clamped(x - 1 + j, W - 1) * Z + z];
    return (uint8_t)(s >> 4);
}

static void Blur(int32_t y0, int32_t y1) {
    const size_t up = (size_t)W * Z;
    for (int32_t y = y0; y < y1; y++) {
        uint8_t* orow = OutRow(y);
        if (y == 0 || y == H - 1 || W < 3) {
            for (int32_t x = 0; x < W; x++)
                for (int32_t z = 0; z < Z; z++) orow[x * Z + z] = BlurAt(x, y, z);
            continue;
        }
        for (int32_t z = 0; z < Z; z++) {
            orow[z] = BlurAt(0, y, z);
            orow[(W - 1) * Z + z] = BlurAt(W - 1, y, z);
        }
        const uint8_t* p = InRow(y) + Z;
        for (int32_t i = Z; i < (W - 1) * Z; i++, p++) {
            uint32_t s = p[-up - Z] + 2u * p[-up] + p[-up + Z] + 2u * p[-Z] + 4u * p[0] + 2u * p[Z] + p[up - Z] +
                         2u * p[up] + p[up + Z];
            orow[i] = (uint8_t)(s >> 4);
        }
    }
}

/* rnd(0, c): three draws a pixel; a band starts where the draws of the rows
   above it leave the generator. */
static Generator start;
static void NoiseBand(int32_t y0, int32_t y1) {
    Generator g = Skip(start, (uint64_t)y0 * W * Z);
    uint32_t ring[LAG];
    memcpy(ring, g.y, sizeof ring);
    int old = 0, lagged = SHORT_LAG;
    for (int32_t y = y0; y < y1; y++) {
        const uint8_t* ir = InRow(y);
        uint8_t* orow = OutRow(y);
        for (int32_t i = 0; i < W * Z; i++) {
            uint32_t v = ring[old] - ring[lagged];
            ring[old] = v;
            if (++old == LAG) old = 0;
            if (++lagged == LAG) lagged = 0;
            orow[i] = (uint8_t)(v % ((uint32_t)ir[i] + 1));
        }
    }
}

static void Noise(int32_t y0, int32_t y1) {
    (void)y0;
    (void)y1;
    start = Seeded(0);
#ifdef _OPENMP
#pragma omp parallel num_threads(threads)
    {
        int32_t n = omp_get_num_threads(), t = omp_get_thread_num();
        NoiseBand((int32_t)((int64_t)H * t / n), (int32_t)((int64_t)H * (t + 1) / n));
    }
#else
    NoiseBand(0, H);
#endif
}

/* Bands of rows over the threads; rnd divides the rows itself. */
static void Run(void (*rows)(int32_t, int32_t)) {
    if (rows == Noise) {
        Noise(0, H);
        return;
    }
#ifdef _OPENMP
    enum { BAND = 4 };
#pragma omp parallel for schedule(dynamic, 1) num_threads(threads)
    for (int32_t y = 0; y < H; y += BAND) rows(y, y + BAND < H ? y + BAND : H);
#else
    rows(0, H);
#endif
}

static double Now(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec + t.tv_nsec * 1e-9;
}

static uint64_t Fnv1a(const uint8_t* p, size_t n) {
    uint64_t h = 14695981039346656037ull;
    for (size_t i = 0; i < n; i++) h = (h ^ p[i]) * 1099511628211ull;
    return h;
}

int main(int argc, char** argv) {
    W = argc > 1 ? atoi(argv[1]) : 2048;
    H = argc > 2 ? atoi(argv[2]) : 2048;
    int reps = argc > 3 ? atoi(argv[3]) : 3;
    threads = argc > 4 ? atoi(argv[4]) : 1;
#ifdef _OPENMP
    if (threads <= 0) threads = omp_get_max_threads();
#endif
    if (W < 1 || H < 1 || reps < 1) return 2;
    in = malloc((size_t)W * H * Z);
    out = malloc((size_t)W * H * Z);
    if (!in || !out) return 1;
    FillImage();
    BuildTables();
    struct { const char* name; void (*run)(int32_t, int32_t); } set[] = {
        {"copy", Copy}, {"arith", Arith}, {"cond", Cond}, {"src", Mirror}, {"rad", Swirl},
        {"cnv", Blur}, {"polar", Polar}, {"map", Map}, {"rnd", Noise},
    };
    /* Rounds through the whole set, one run of each formula a round, as
       `corvella bench` times them: each best comes from runs spread over the
       whole program, since the machine's speed drifts over seconds. */
    enum { COUNT = sizeof set / sizeof set[0] };
    double best[COUNT];
    uint64_t digest[COUNT];
    for (int f = 0; f < COUNT; f++) best[f] = 1e30;
    for (int r = 0; r < reps; r++) {
        for (int f = 0; f < COUNT; f++) {
            double t0 = Now();
            Run(set[f].run);
            double t = Now() - t0;
            if (t < best[f]) best[f] = t;
            if (r == 0) digest[f] = Fnv1a(out, (size_t)W * H * Z);
        }
    }
    for (int f = 0; f < COUNT; f++)
        printf("%s %.3f %016llx\n", set[f].name, best[f] * 1e9 / ((double)W * H), (unsigned long long)digest[f]);
    return 0;
}
