// PNG files written with zlib: each row filtered by the filter that leaves
// the smallest sum of its bytes taken as signed, and the rows deflated with
// the strategy for filtered data, as libpng does; the rows compressed in
// strips on several threads and joined into one zlib stream (each strip
// primed with the 32 KiB before it, ended on a byte boundary by a sync
// flush), as pigz does. Each strip is an IDAT chunk of its own, its check
// sum taken on its thread. The colour profile and the EXIF block travel in
// iCCP and eXIf chunks.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include <zlib.h>

#include "host/images/image_decoders.h"

namespace {

// Level 4 with the filtered strategy: files the size ImageMagick writes
// (level 7), in some two thirds of level 6's time.
constexpr int kLevel = 4;
constexpr size_t kWindow = 32768;
constexpr size_t kMinStripBytes = 1u << 20;  // a strip smaller than this is not worth a thread
constexpr int kMaxStrips = 64;
// Deflate, a 32 KiB window, the flag of a fast level.
constexpr uint8_t kZlibHeader[2] = {0x78, 0x5E};

void PutU32Big(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v >> 24), p[1] = uint8_t(v >> 16), p[2] = uint8_t(v >> 8), p[3] = uint8_t(v);
}

struct Piece {
    const uint8_t* data;
    size_t size;
};

// A chunk whose data is the pieces one after the other.
bool AppendChunk(ByteBuffer* out, const char* type, std::initializer_list<Piece> pieces) {
    size_t length = 0;
    for (const Piece& piece : pieces) length += piece.size;
    uint8_t head[8];
    PutU32Big(head, uint32_t(length));
    std::memcpy(head + 4, type, 4);
    uint32_t crc = uint32_t(crc32(0, head + 4, 4));
    if (!AppendBytes(out, head, 8)) return false;
    for (const Piece& piece : pieces) {
        if (!piece.size) continue;
        crc = uint32_t(crc32(crc, piece.data, uInt(piece.size)));
        if (!AppendBytes(out, piece.data, piece.size)) return false;
    }
    uint8_t tail[4];
    PutU32Big(tail, crc);
    return AppendBytes(out, tail, 4);
}

uint8_t PaethPredict(int a, int b, int c) {
    int p = a + b - c;
    int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    return uint8_t(pa <= pb && pa <= pc ? a : pb <= pc ? b : c);
}

uint64_t SignedSum(const uint8_t* f, size_t size) {
    uint64_t sum = 0;
    for (size_t i = 0; i < size; ++i) sum += f[i] < 128 ? f[i] : 256 - f[i];
    return sum;
}

// One row filtered five ways, each in a loop of its own; the one with the
// smallest signed sum goes to `out` with its filter byte first.
void FilterRow(const uint8_t* row, const uint8_t* above, size_t stride, size_t step, uint8_t* trial, uint8_t* out) {
    uint8_t* f[5];
    for (int kind = 0; kind < 5; ++kind) f[kind] = trial + size_t(kind) * stride;
    std::memcpy(f[0], row, stride);
    for (size_t i = 0; i < step; ++i) f[1][i] = row[i];
    for (size_t i = step; i < stride; ++i) f[1][i] = uint8_t(row[i] - row[i - step]);
    if (above) {
        for (size_t i = 0; i < stride; ++i) f[2][i] = uint8_t(row[i] - above[i]);
        for (size_t i = 0; i < step; ++i) f[3][i] = uint8_t(row[i] - (above[i] >> 1));
        for (size_t i = step; i < stride; ++i) f[3][i] = uint8_t(row[i] - ((row[i - step] + above[i]) >> 1));
        for (size_t i = 0; i < step; ++i) f[4][i] = uint8_t(row[i] - above[i]);
        for (size_t i = step; i < stride; ++i) f[4][i] = uint8_t(row[i] - PaethPredict(row[i - step], above[i], above[i - step]));
    } else {
        // Above the first row is zero: Up is None, Average halves the left, Paeth is Sub.
        std::memcpy(f[2], row, stride);
        for (size_t i = 0; i < step; ++i) f[3][i] = row[i];
        for (size_t i = step; i < stride; ++i) f[3][i] = uint8_t(row[i] - (row[i - step] >> 1));
        std::memcpy(f[4], f[1], stride);
    }
    int best = 0;
    uint64_t bestSum = ~uint64_t(0);
    for (int kind = 0; kind < 5; ++kind) {
        uint64_t sum = SignedSum(f[kind], stride);
        if (sum < bestSum) bestSum = sum, best = kind;
    }
    out[0] = uint8_t(best);
    std::memcpy(out + 1, f[best], stride);
}

struct Strip {
    const Image* image;
    int32_t first;       // first row
    int32_t end;         // one past the last row
    bool last;
    uint8_t* compressed; // malloc
    size_t compressedSize;
    uLong chunkCrc;      // of "IDAT", the zlib header for the first strip, and the compressed bytes
    uLong adler;
    size_t filteredSize;
    bool failed;
};

// Filters and compresses one strip. The rows just before it are filtered
// again to give the compressor the window the strip follows.
void CompressStrip(Strip* strip) {
    const Image& image = *strip->image;
    strip->failed = true;
    size_t stride = size_t(image.width) * image.planes;
    size_t line = stride + 1;
    int32_t primeRows = int32_t((kWindow + line - 1) / line);
    if (primeRows > strip->first) primeRows = strip->first;
    int32_t from = strip->first - primeRows;
    uint8_t* filtered = static_cast<uint8_t*>(std::malloc(size_t(strip->end - from) * line));
    uint8_t* trial = static_cast<uint8_t*>(std::malloc(5 * stride));
    z_stream z;
    std::memset(&z, 0, sizeof z);
    bool started = false;
    if (filtered && trial) {
        for (int32_t y = from; y < strip->end; ++y) {
            const uint8_t* row = image.pixels + size_t(y) * stride;
            FilterRow(row, y ? row - stride : nullptr, stride, size_t(image.planes), trial,
                      filtered + size_t(y - from) * line);
        }
        started = deflateInit2(&z, kLevel, Z_DEFLATED, -15, 8, Z_FILTERED) == Z_OK;
    }
    if (started) {
        const uint8_t* own = filtered + size_t(primeRows) * line;
        strip->filteredSize = size_t(strip->end - strip->first) * line;
        strip->adler = adler32(1, own, uInt(strip->filteredSize));
        if (primeRows) {
            size_t before = size_t(primeRows) * line;
            size_t window = before < kWindow ? before : kWindow;
            deflateSetDictionary(&z, own - window, uInt(window));
        }
        size_t bound = deflateBound(&z, uLong(strip->filteredSize)) + 16;
        strip->compressed = static_cast<uint8_t*>(std::malloc(bound));
        if (strip->compressed) {
            z.next_in = const_cast<Bytef*>(own);
            z.avail_in = uInt(strip->filteredSize);
            z.next_out = strip->compressed;
            z.avail_out = uInt(bound);
            int result = deflate(&z, strip->last ? Z_FINISH : Z_SYNC_FLUSH);
            strip->failed = strip->last ? result != Z_STREAM_END : (result != Z_OK || z.avail_in != 0);
            strip->compressedSize = bound - z.avail_out;
            static const uint8_t kType[4] = {'I', 'D', 'A', 'T'};
            strip->chunkCrc = crc32(crc32(0, kType, 4), kZlibHeader, strip->first == 0 ? 2 : 0);
            strip->chunkCrc = crc32(strip->chunkCrc, strip->compressed, uInt(strip->compressedSize));
        }
        deflateEnd(&z);
    }
    std::free(filtered);
    std::free(trial);
}

DWORD WINAPI StripThread(void* strip) {
    CompressStrip(static_cast<Strip*>(strip));
    return 0;
}

int StripCount(const Image& image, int threads) {
    size_t bytes = size_t(image.width) * image.planes * image.height;
    size_t byBytes = bytes / kMinStripBytes;
    if (threads <= 0) {
        SYSTEM_INFO system;
        GetSystemInfo(&system);
        threads = int(system.dwNumberOfProcessors);
    }
    if (threads > kMaxStrips) threads = kMaxStrips;
    size_t count = byBytes < size_t(threads) ? byBytes : size_t(threads);
    if (count > size_t(image.height)) count = size_t(image.height);
    return count < 1 ? 1 : int(count);
}

// The deflate stream of the profile, for iCCP; malloc, or null.
uint8_t* CompressedProfile(const Image& image, size_t* size) {
    uLongf bound = compressBound(uLong(image.iccSize));
    uint8_t* out = static_cast<uint8_t*>(std::malloc(bound));
    if (out && compress2(out, &bound, image.icc, uLong(image.iccSize), 9) != Z_OK) {
        std::free(out);
        return nullptr;
    }
    *size = bound;
    return out;
}

}  // namespace

ImageStatus EncodePng(const Image& image, int threads, ByteBuffer* out, char* reason, size_t reasonSize) {
    int count = StripCount(image, threads);
    Strip strips[kMaxStrips];
    HANDLE workers[kMaxStrips];
    for (int i = 0; i < count; ++i) {
        strips[i] = Strip{&image, int32_t(int64_t(image.height) * i / count),
                          int32_t(int64_t(image.height) * (i + 1) / count), i == count - 1, nullptr, 0, 0, 1, 0, true};
        // The first strip on this thread, and any whose thread cannot start.
        workers[i] = i ? CreateThread(nullptr, 0, StripThread, &strips[i], 0, nullptr) : nullptr;
    }
    for (int i = 0; i < count; ++i)
        if (!workers[i]) CompressStrip(&strips[i]);
    for (int i = 0; i < count; ++i) {
        if (!workers[i]) continue;
        WaitForSingleObject(workers[i], INFINITE);
        CloseHandle(workers[i]);
    }

    bool ok = true;
    for (int i = 0; i < count; ++i) ok = ok && !strips[i].failed;
    static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    uint8_t header[13];
    PutU32Big(header, uint32_t(image.width));
    PutU32Big(header + 4, uint32_t(image.height));
    header[8] = 8;
    header[9] = image.planes == 4 ? 6 : 2;
    header[10] = header[11] = header[12] = 0;
    ok = ok && AppendBytes(out, kSignature, 8) && AppendChunk(out, "IHDR", {{header, 13}});
    if (ok && image.iccSize) {
        // Its name, the name's zero, compression method 0, the deflated profile.
        static const uint8_t kName[13] = "ICC Profile";
        size_t size = 0;
        uint8_t* profile = CompressedProfile(image, &size);
        ok = !profile || AppendChunk(out, "iCCP", {{kName, sizeof kName}, {profile, size}});
        std::free(profile);
    }
    if (ok && image.exifSize) ok = AppendChunk(out, "eXIf", {{image.exif, image.exifSize}});
    // The zlib header in the first strip's chunk; the check sum of all the
    // strips, known once they are done, in a chunk of its own.
    size_t total = out->size + 64;
    for (int i = 0; i < count; ++i) total += strips[i].compressedSize + 12;
    ok = ok && ReserveBytes(out, total);
    uLong adler = 1;
    for (int i = 0; ok && i < count; ++i) {
        const Strip& strip = strips[i];
        adler = i == 0 ? strip.adler : adler32_combine(adler, strip.adler, z_off_t(strip.filteredSize));
        size_t length = strip.compressedSize + (i == 0 ? 2 : 0);
        uint8_t head[8] = {0, 0, 0, 0, 'I', 'D', 'A', 'T'}, tail[4];
        PutU32Big(head, uint32_t(length));
        PutU32Big(tail, uint32_t(strip.chunkCrc));
        ok = AppendBytes(out, head, 8) && AppendBytes(out, kZlibHeader, i == 0 ? 2 : 0) &&
             AppendBytes(out, strip.compressed, strip.compressedSize) && AppendBytes(out, tail, 4);
    }
    uint8_t trailer[4];
    PutU32Big(trailer, uint32_t(adler));
    ok = ok && AppendChunk(out, "IDAT", {{trailer, 4}});
    ok = ok && AppendChunk(out, "IEND", {});
    for (int i = 0; i < count; ++i) std::free(strips[i].compressed);
    if (!ok) {
        std::snprintf(reason, reasonSize, "out of memory while encoding the PNG");
        return ImageNoMemory;
    }
    return ImageOk;
}
