// JPEG files written with stb_image_write's encoder, in bands of rows on
// several threads. Every band is a whole JPEG of its own with the same
// tables; their entropy-coded data are joined with restart markers between
// them (a restart interval of one band), which resets the DC prediction just
// as a band's own start does. The image's EXIF block and profile go in after.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/images/image_decoders.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
#define STBI_WRITE_NO_STDIO
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>
#pragma GCC diagnostic pop

namespace {

constexpr int kMaxBands = 64;
constexpr size_t kMinBandPixels = 1u << 18;  // a band smaller than this is not worth a thread

struct Band {
    const Image* image;
    int quality;
    int32_t first;   // first row
    int32_t rows;
    ByteBuffer out;
    bool failed;
};

void AppendForStb(void* context, void* data, int size) {
    Band* band = static_cast<Band*>(context);
    if (size > 0 && !band->failed) band->failed = !AppendBytes(&band->out, data, size_t(size));
}

void EncodeBand(Band* band) {
    const Image& image = *band->image;
    const uint8_t* rows = image.pixels + size_t(band->first) * image.width * image.planes;
    if (!stbi_write_jpg_to_func(AppendForStb, band, image.width, band->rows, image.planes, rows, band->quality))
        band->failed = true;
}

DWORD WINAPI BandThread(void* band) {
    EncodeBand(static_cast<Band*>(band));
    return 0;
}

// Where a band's entropy-coded data start (after its scan header) and end
// (before its end marker); false for anything but what stb_image_write writes.
bool ScanData(const ByteBuffer& jpeg, size_t* sos, size_t* begin, size_t* end) {
    const uint8_t* b = jpeg.bytes;
    size_t at = 2;
    while (at + 4 <= jpeg.size && b[at] == 0xFF) {
        size_t length = size_t(b[at + 2]) << 8 | b[at + 3];
        if (b[at + 1] == 0xDA) {
            *sos = at;
            *begin = at + 2 + length;
            *end = jpeg.size - 2;
            return *begin <= *end && b[*end] == 0xFF && b[*end + 1] == 0xD9;
        }
        at += 2 + length;
    }
    return false;
}

// The bands joined into one JPEG: the first band's headers with the whole
// height and a restart interval, then each band's data, RSTn between them.
bool Join(const Band* bands, int count, int32_t height, uint32_t interval, ByteBuffer* out) {
    size_t sos, begin, end;
    if (!ScanData(bands[0].out, &sos, &begin, &end)) return false;
    size_t total = begin + 6 + 16;
    for (int i = 0; i < count; ++i) total += bands[i].out.size;
    if (!ReserveBytes(out, out->size + total)) return false;
    size_t headers = out->size;
    AppendBytes(out, bands[0].out.bytes, sos);
    // The frame header's height, in the copy.
    uint8_t* b = out->bytes + headers;
    for (size_t at = 2; at + 9 <= sos && b[at] == 0xFF;) {
        size_t length = size_t(b[at + 2]) << 8 | b[at + 3];
        if (b[at + 1] == 0xC0) {
            b[at + 5] = uint8_t(height >> 8);
            b[at + 6] = uint8_t(height);
            break;
        }
        at += 2 + length;
    }
    const uint8_t restart[6] = {0xFF, 0xDD, 0, 4, uint8_t(interval >> 8), uint8_t(interval)};
    AppendBytes(out, restart, 6);
    AppendBytes(out, bands[0].out.bytes + sos, begin - sos);
    for (int i = 0; i < count; ++i) {
        size_t bandSos, bandBegin, bandEnd;
        if (!ScanData(bands[i].out, &bandSos, &bandBegin, &bandEnd)) return false;
        if (i > 0) {
            const uint8_t marker[2] = {0xFF, uint8_t(0xD0 + (i - 1) % 8)};
            AppendBytes(out, marker, 2);
        }
        AppendBytes(out, bands[i].out.bytes + bandBegin, bandEnd - bandBegin);
    }
    static const uint8_t kEnd[2] = {0xFF, 0xD9};
    return AppendBytes(out, kEnd, 2);
}

}  // namespace

ImageStatus EncodeJpeg(const Image& image, int quality, int threads, ByteBuffer* out, char* reason,
                       size_t reasonSize) {
    // stb_image_write subsamples the colour (16 x 16 blocks) up to quality 90.
    int32_t block = quality <= 90 ? 16 : 8;
    uint32_t blocksPerRow = uint32_t((image.width + block - 1) / block);
    int32_t mostRows = int32_t(65535 / blocksPerRow) * block;  // a restart interval counts at most 65535 blocks
    if (threads <= 0) {
        SYSTEM_INFO system;
        GetSystemInfo(&system);
        threads = int(system.dwNumberOfProcessors);
    }
    size_t pixels = size_t(image.width) * image.height;
    if (size_t(threads) > pixels / kMinBandPixels) threads = int(pixels / kMinBandPixels);
    if (threads > kMaxBands) threads = kMaxBands;
    if (threads < 1) threads = 1;
    int32_t rows = (image.height + threads - 1) / threads;
    rows = (rows + block - 1) / block * block;
    if (rows > mostRows) rows = mostRows;
    int count = int((image.height + rows - 1) / rows);
    if (count > kMaxBands) {
        count = 1;  // so wide an image: one band, no restarts
        rows = image.height;
    }
    Band bands[kMaxBands];
    HANDLE workers[kMaxBands];
    for (int i = 0; i < count; ++i) {
        int32_t first = rows * i;
        bands[i] = Band{&image, quality, first, image.height - first < rows ? image.height - first : rows,
                        {nullptr, 0, 0}, false};
        workers[i] = i ? CreateThread(nullptr, 0, BandThread, &bands[i], 0, nullptr) : nullptr;
    }
    for (int i = 0; i < count; ++i)
        if (!workers[i]) EncodeBand(&bands[i]);
    for (int i = 0; i < count; ++i) {
        if (!workers[i]) continue;
        WaitForSingleObject(workers[i], INFINITE);
        CloseHandle(workers[i]);
    }
    bool ok = true;
    for (int i = 0; i < count; ++i) ok = ok && !bands[i].failed;
    ByteBuffer joined{nullptr, 0, 0};
    if (ok && count == 1) joined = bands[0].out, bands[0].out = ByteBuffer{nullptr, 0, 0};
    else if (ok) ok = Join(bands, count, image.height, blocksPerRow * uint32_t(rows / block), &joined);
    ok = ok && InsertJpegExtras(image, joined, out);
    std::free(joined.bytes);
    for (int i = 0; i < count; ++i) std::free(bands[i].out.bytes);
    if (!ok) {
        std::snprintf(reason, reasonSize, "out of memory while encoding the JPEG");
        return ImageNoMemory;
    }
    return ImageOk;
}
