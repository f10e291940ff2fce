// JPEG read and TIFF written through the system's Windows Imaging
// Component (the TIFF's colour profile and orientation added after). Each call starts COM on its thread for itself (and ends it
// again), so that images may be coded on several threads at once.
#include <windows.h>

#include <initguid.h>
#include <wincodec.h>

#include <cstdio>
#include <cstring>

#include "host/images/image_decoders.h"

namespace {

// Codes images through the Windows Imaging Component: JPEG bytes to RGB pixels, and pixels to TIFF
// bytes. Both directions open COM with a ComScope, get the root object from Factory, run a chain
// of calls that stops at the first HRESULT that fails, and let Failed turn that into a status and
// a text in reason. The colour formats asked of the system are in BGR order while Image holds RGB,
// so red and blue change places on the way. Interfaces are released before the return, because
// ComScope ends COM there.
template <typename T>
void Release(T*& p) {
    if (p) p->Release();
    p = nullptr;
}

// COM for the length of one coding; a thread that already has it keeps it.
struct ComScope {
    // True also when COM was already running in the same mode (S_FALSE counts as success), and
    // that call too needs its CoUninitialize. When the thread runs COM in another mode the call
    // fails, and an uninitialize here would take away a reference that is not ours.
    bool started;
    ComScope() : started(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) {}
    ~ComScope() {
        if (started) CoUninitialize();
    }
};

// Only E_OUTOFMEMORY becomes ImageNoMemory; every other failure counts as ImageBadFormat, with the
// HRESULT in the text. Callers rely on this split to reword the second case alone.
ImageStatus Failed(const char* what, HRESULT result, char* reason, size_t reasonSize) {
    if (result == E_OUTOFMEMORY) {
        std::snprintf(reason, reasonSize, "out of memory while %s", what);
        return ImageNoMemory;
    }
    std::snprintf(reason, reasonSize, "%s failed (system error 0x%08lX)", what, (unsigned long)result);
    return ImageBadFormat;
}

// Needs a live ComScope on the calling thread. The caller owns the factory and releases it; on
// failure it gets null, with the cause in *result.
IWICImagingFactory* Factory(HRESULT* result) {
    IWICImagingFactory* factory = nullptr;
    *result = CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_IWICImagingFactory,
                               reinterpret_cast<void**>(&factory));
    return SUCCEEDED(*result) ? factory : nullptr;
}

}  // namespace

ImageStatus DecodeJpegPixels(const uint8_t* bytes, size_t size, Image* image, char* reason, size_t reasonSize) {
    *image = Image{0, 0, 0, nullptr};
    ComScope com;
    HRESULT hr;
    IWICImagingFactory* factory = Factory(&hr);
    // All interfaces start as null, so the one row of releases at the end serves every exit,
    // however far the chain came.
    IWICStream* stream = nullptr;
    IWICBitmapDecoder* decoder = nullptr;
    IWICBitmapFrameDecode* frame = nullptr;
    IWICFormatConverter* converter = nullptr;
    ImageStatus status = ImageOk;
    UINT width = 0, height = 0;
    if (!factory) {
        status = Failed("starting the system's JPEG decoder", hr, reason, reasonSize);
    } else if (FAILED(hr = factory->CreateStream(&stream)) ||
               FAILED(hr = stream->InitializeFromMemory(const_cast<BYTE*>(bytes), DWORD(size))) ||
               FAILED(hr = factory->CreateDecoderFromStream(stream, &GUID_VendorMicrosoft, WICDecodeMetadataCacheOnDemand,
                                                            &decoder)) ||
               FAILED(hr = decoder->GetFrame(0, &frame)) || FAILED(hr = frame->GetSize(&width, &height))) {
        status = Failed("decoding the JPEG", hr, reason, reasonSize);
        // Replaces the general text of Failed with one that blames the data; an out-of-memory text
        // stays as it is.
        if (status == ImageBadFormat) std::snprintf(reason, reasonSize, "the JPEG data is damaged (system error 0x%08lX)",
                                                   (unsigned long)hr);
    } else if ((status = SizeStatus(width, height, reason, reasonSize)) == ImageOk &&
               (status = AllocatePixels(int32_t(width), int32_t(height), 3, image, reason, reasonSize)) == ImageOk) {
        // Rows are packed without padding: a width of 5 gives a stride of 15 bytes.
        UINT stride = width * 3;
        WICPixelFormatGUID stored;
        // The frame's own format decides the path: 8-bit grey is copied raw, and anything else
        // goes through the converter to 24-bit BGR.
        bool grey = SUCCEEDED(frame->GetPixelFormat(&stored)) && IsEqualGUID(stored, GUID_WICPixelFormat8bppGray);
        if (grey) {
            // Wine converts no grey to colour: the grey bytes at the front of
            // the pixels, then widened from the last one back.
            hr = frame->CopyPixels(nullptr, width, width * height, image->pixels);
        } else if (SUCCEEDED(hr = factory->CreateFormatConverter(&converter)) &&
                   SUCCEEDED(hr = converter->Initialize(frame, GUID_WICPixelFormat24bppBGR, WICBitmapDitherTypeNone,
                                                        nullptr, 0.0, WICBitmapPaletteTypeCustom))) {
            hr = converter->CopyPixels(nullptr, stride, stride * height, image->pixels);
        }
        // The pixels were allocated before the copy, so a failed copy must give them back; the
        // caller then gets no half-filled image.
        if (FAILED(hr)) {
            FreeImage(image);
            status = Failed("decoding the JPEG", hr, reason, reasonSize);
            if (status == ImageBadFormat)
                std::snprintf(reason, reasonSize, "the JPEG data is damaged (system error 0x%08lX)", (unsigned long)hr);
        } else if (grey) {
            // Going backwards keeps each grey byte unread-over until its turn. With two pixels, i
            // = 1 fills bytes 3 to 5 from byte 1, then i = 0 fills 0 to 2 from byte 0; going
            // forwards, the first step would overwrite byte 1 before it was read.
            for (size_t i = size_t(width) * height; i-- > 0;)
                image->pixels[3 * i] = image->pixels[3 * i + 1] = image->pixels[3 * i + 2] = image->pixels[i];
        } else {
            uint8_t* p = image->pixels;
            for (size_t i = 0, n = size_t(width) * height; i < n; ++i, p += 3) {
                uint8_t blue = p[0];
                p[0] = p[2];
                p[2] = blue;
            }
        }
    }
    // Released from the last made to the first, and before com leaves its scope.
    Release(converter);
    Release(frame);
    Release(decoder);
    Release(stream);
    Release(factory);
    return status;
}

// Writes three planes, or four when the image has exactly four. The file must start at the front
// of out, so out has to be empty on entry: AddTiffTags reads the TIFF header at its first byte.
ImageStatus EncodeTiff(const Image& image, ByteBuffer* out, char* reason, size_t reasonSize) {
    const char* what = "encoding the TIFF";
    ComScope com;
    HRESULT hr;
    IWICImagingFactory* factory = Factory(&hr);
    if (!factory) return Failed(what, hr, reason, reasonSize);
    bool alpha = image.planes == 4;
    int planes = alpha ? 4 : 3;
    UINT stride = UINT(image.width) * planes;
    size_t bytes = size_t(stride) * image.height;
    uint8_t* bgr = static_cast<uint8_t*>(std::malloc(bytes));
    if (!bgr) {
        Release(factory);
        std::snprintf(reason, reasonSize, "out of memory while %s", what);
        return ImageNoMemory;
    }
    const uint8_t* from = image.pixels;
    // The source advances by image.planes and the target by planes, which are separate counts.
    for (size_t i = 0, n = size_t(image.width) * image.height; i < n; ++i, from += image.planes) {
        uint8_t* to = bgr + i * planes;
        to[0] = from[2], to[1] = from[1], to[2] = from[0];
        if (alpha) to[3] = from[3];
    }
    IStream* stream = nullptr;
    IWICBitmapEncoder* encoder = nullptr;
    IWICBitmapFrameEncode* frame = nullptr;
    IPropertyBag2* options = nullptr;
    WICPixelFormatGUID pixelFormat = alpha ? GUID_WICPixelFormat32bppBGRA : GUID_WICPixelFormat24bppBGR;
    ImageStatus status = ImageOk;
    // TRUE ties the memory block to the stream: it goes when the stream is released, so it is read
    // before that and not freed by hand.
    if (FAILED(hr = CreateStreamOnHGlobal(nullptr, TRUE, &stream)) ||
        FAILED(hr = factory->CreateEncoder(GUID_ContainerFormatTiff, nullptr, &encoder)) ||
        FAILED(hr = encoder->Initialize(stream, WICBitmapEncoderNoCache)) ||
        FAILED(hr = encoder->CreateNewFrame(&frame, &options))) {
        status = Failed(what, hr, reason, reasonSize);
    } else {
        // SetPixelFormat writes back the format the encoder will really use, so the wish is kept
        // aside for comparison. A silent substitute would make WritePixels misread the rows of
        // bgr.
        WICPixelFormatGUID asked = pixelFormat;
        // WIC wants this order: frame set-up, size and format, pixels, the frame's Commit, then
        // the encoder's. The stream holds a complete file only after the last.
        if (FAILED(hr = frame->Initialize(options)) ||
            FAILED(hr = frame->SetSize(UINT(image.width), UINT(image.height))) ||
            FAILED(hr = frame->SetPixelFormat(&pixelFormat))) {
            status = Failed(what, hr, reason, reasonSize);
        } else if (!IsEqualGUID(asked, pixelFormat)) {
            std::snprintf(reason, reasonSize, "%s failed: the system's encoder does not take %d planes", what, planes);
            status = ImageBadFormat;
        } else if (FAILED(hr = frame->WritePixels(UINT(image.height), stride, UINT(bytes), bgr)) ||
                   FAILED(hr = frame->Commit()) || FAILED(hr = encoder->Commit())) {
            status = Failed(what, hr, reason, reasonSize);
        }
    }
    std::free(bgr);
    if (status == ImageOk) {
        HGLOBAL memory = nullptr;
        STATSTG stat;
        // The length comes from Stat because the memory block may be larger than what was written
        // to it. STATFLAG_NONAME avoids a name string that would have to be freed.
        if (FAILED(hr = GetHGlobalFromStream(stream, &memory)) || FAILED(hr = stream->Stat(&stat, STATFLAG_NONAME))) {
            status = Failed(what, hr, reason, reasonSize);
        } else {
            const void* data = GlobalLock(memory);
            if (!data || !AppendBytes(out, data, size_t(stat.cbSize.QuadPart))) {
                std::snprintf(reason, reasonSize, "out of memory while %s", what);
                status = ImageNoMemory;
            }
            if (data) GlobalUnlock(memory);
            // The profile and the orientation, which the system's encoder does not take.
            if (status == ImageOk &&
                !AddTiffTags(out, image.icc, image.iccSize, ExifOrientation(image.exif, image.exifSize))) {
                std::snprintf(reason, reasonSize, "out of memory while %s", what);
                status = ImageNoMemory;
            }
        }
    }
    Release(options);
    Release(frame);
    Release(encoder);
    Release(stream);
    Release(factory);
    return status;
}
