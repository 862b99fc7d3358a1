// "PDF" through cairo's PDF surface; "JPEG" and "BMP" from cairo's image of
// each page. The BMP is ours: a 24-bit bottom-up bitmap with a 40-byte info
// header.
#include <cmath>

#include <cairo-pdf.h>

#include "engine/foundation/values/little_endian.h"
#include "platform/report/devices/report_devices.h"
#include "platform/report/layout/jpeg_codec.h"
#include "platform/report/layout/page_renderer.h"
#include "platform/report/report_error.h"

namespace diridi {

namespace {

// Cairo's write callback: Closure is the string given when the surface was created. Cairo hands
// over the file in pieces, in order, so appending them rebuilds it.
cairo_status_t AppendToString(void* Closure, const unsigned char* Data, unsigned int Length) {
  static_cast<std::string*>(Closure)->append(reinterpret_cast<const char*>(Data), Length);
  return CAIRO_STATUS_SUCCESS;
}

// The page as 8-bit RGB rows, top row first.
TRgbImage PageRgb(const TReportPage& Page, double Dpi) {
  cairo_surface_t* Surface = RenderPageImage(Page, Dpi);
  TRgbImage Image;
  Image.Width = cairo_image_surface_get_width(Surface);
  Image.Height = cairo_image_surface_get_height(Surface);
  // Cairo may pad its rows, so the source advances by Stride while the output rows are packed at
  // exactly three bytes a pixel.
  const int Stride = cairo_image_surface_get_stride(Surface);
  const unsigned char* Data = cairo_image_surface_get_data(Surface);
  Image.Pixels.resize(static_cast<std::size_t>(Image.Width) * Image.Height * 3);
  for (int Y = 0; Y < Image.Height; ++Y) {
    // Each pixel is read as one native 32-bit word with red in bits 16 to 23, so the shifts work
    // in either byte order: 0x00FF8000 gives 255, 128, 0.
    const auto* Row = reinterpret_cast<const uint32_t*>(Data + static_cast<std::size_t>(Y) * Stride);
    Byte* Out = Image.Pixels.data() + static_cast<std::size_t>(Y) * Image.Width * 3;
    for (int X = 0; X < Image.Width; ++X) {
      Out[X * 3] = static_cast<Byte>(Row[X] >> 16);
      Out[X * 3 + 1] = static_cast<Byte>(Row[X] >> 8);
      Out[X * 3 + 2] = static_cast<Byte>(Row[X]);
    }
  }
  cairo_surface_destroy(Surface);
  return Image;
}

}  // namespace

std::string PdfDocument(const TPageModel& Model) {
  std::string Out;
  // The first page's size is needed to create the surface, so a model without pages ends here with
  // an empty string.
  if (Model.Pages.empty()) return Out;
  cairo_surface_t* Surface =
      cairo_pdf_surface_create_for_stream(AppendToString, &Out, Model.Pages[0].Width, Model.Pages[0].Height);
  if (!Model.Title.empty()) cairo_pdf_surface_set_metadata(Surface, CAIRO_PDF_METADATA_TITLE, Model.Title.c_str());
  cairo_pdf_surface_set_metadata(Surface, CAIRO_PDF_METADATA_CREATOR, "Norvale report layer");
  cairo_t* Cr = cairo_create(Surface);
  try {
    for (const TReportPage& Page : Model.Pages) {
      // Pages may differ in size, and cairo applies a new size only to a page on which nothing has
      // been drawn yet, so this comes before RenderPage.
      cairo_pdf_surface_set_size(Surface, Page.Width, Page.Height);
      RenderPage(Cr, Page);
      cairo_show_page(Cr);
    }
  } catch (...) {
    // Destroying the surface finishes it and may still call AppendToString; Out is declared
    // outside the try block, so it is alive at this point.
    cairo_destroy(Cr);
    cairo_surface_destroy(Surface);
    throw;
  }
  cairo_destroy(Cr);
  // Finishing writes the rest of the PDF into Out. The status is read after this, to include
  // errors from that last step, and before the surface is destroyed.
  cairo_surface_finish(Surface);
  const cairo_status_t Status = cairo_surface_status(Surface);
  cairo_surface_destroy(Surface);
  if (Status != CAIRO_STATUS_SUCCESS) {
    RaiseReportError(std::string("The PDF cannot be written: ") + cairo_status_to_string(Status));
  }
  return Out;
}

std::string JpegPage(const TReportPage& Page, double Dpi) {
  const std::vector<Byte> Jpeg = EncodeJpeg(PageRgb(Page, Dpi), 92);
  return std::string(Jpeg.begin(), Jpeg.end());
}

std::string BmpPage(const TReportPage& Page, double Dpi) {
  const TRgbImage Image = PageRgb(Page, Dpi);
  // BMP rows are padded to a multiple of four bytes: a width of 5 takes 15 bytes of pixels, and
  // (15 + 3) & ~3 gives 16.
  const std::size_t RowBytes = (static_cast<std::size_t>(Image.Width) * 3 + 3) & ~std::size_t{3};
  const std::size_t PixelBytes = RowBytes * Image.Height;
  // The zero fill also supplies the row padding and each header field not set below.
  std::string Out(14 + 40 + PixelBytes, '\0');
  auto* B = reinterpret_cast<Byte*>(Out.data());
  B[0] = 'B';
  B[1] = 'M';
  PutUInt32LE(B + 2, static_cast<std::uint32_t>(Out.size()));
  PutUInt32LE(B + 10, 14 + 40);
  PutUInt32LE(B + 14, 40);
  PutInt32LE(B + 18, Image.Width);
  PutInt32LE(B + 22, Image.Height);  // positive: rows bottom-up
  PutUInt16LE(B + 26, 1);
  PutUInt16LE(B + 28, 24);
  PutUInt32LE(B + 34, static_cast<std::uint32_t>(PixelBytes));
  // The header wants pixels per metre: 96 dpi / 0.0254 is 3779.5, stored as 3780.
  const auto PixelsPerMetre = static_cast<Integer>(std::lround(Dpi / 0.0254));
  PutInt32LE(B + 38, PixelsPerMetre);
  PutInt32LE(B + 42, PixelsPerMetre);
  for (int Y = 0; Y < Image.Height; ++Y) {
    // Source rows run top first and BMP rows bottom first, so with a height of 3 the first row
    // written is source row 2.
    const Byte* In = Image.Pixels.data() + static_cast<std::size_t>(Image.Height - 1 - Y) * Image.Width * 3;
    Byte* Row = B + 54 + static_cast<std::size_t>(Y) * RowBytes;
    for (int X = 0; X < Image.Width; ++X) {
      // BMP stores blue, green, red, hence the swapped ends.
      Row[X * 3] = In[X * 3 + 2];
      Row[X * 3 + 1] = In[X * 3 + 1];
      Row[X * 3 + 2] = In[X * 3];
    }
  }
  return Out;
}

}  // namespace diridi
