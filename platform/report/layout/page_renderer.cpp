/*
 * Paints the items of a generated page onto a cairo context and, on request, into a new white
 * image. RenderPageImage sizes the surface, scales from points to pixels and calls RenderPage,
 * which draws the items in list order, so later ones cover earlier ones; text goes through
 * DrawText, and DrawPicture decodes its JPEG before painting. The text items of a page share one
 * pango context, built on a process-wide font map that the first page creates.
 */
#include "platform/report/layout/page_renderer.h"

#include <dirent.h>

#include <cmath>
#include <mutex>

#include <fontconfig/fontconfig.h>
#include <pango/pangocairo.h>
#include <pango/pangofc-fontmap.h>

#include "engine/foundation/text/ascii_text.h"
#include "platform/report/layout/jpeg_codec.h"
#include "platform/report/report_error.h"

namespace diridi {

namespace {

constexpr const char* kDejaVuDirectory = "/usr/share/fonts/truetype/dejavu";

// The font map over the private configuration, made once and kept for the
// life of the process.
PangoFontMap* ReportFontMap() {
  static std::once_flag Once;
  static PangoFontMap* Map = nullptr;
  // Runs once even when it finds no fonts: Map then stays null, and later calls raise the same
  // error without looking again.
  std::call_once(Once, [] {
    // The files one by one: adding the directory would try to write a
    // font cache, and this configuration has no cache directory.
    FcConfig* Config = FcConfigCreate();
    if (Config == nullptr) return;
    int Fonts = 0;
    if (DIR* D = ::opendir(kDejaVuDirectory)) {
      while (const dirent* E = ::readdir(D)) {
        const std::string Name = E->d_name;
        // The length test comes first because Name.size() - 4 would wrap around for names such as
        // "." and compare would throw std::out_of_range.
        if (Name.size() < 4 || Name.compare(Name.size() - 4, 4, ".ttf") != 0) continue;
        const std::string Path = std::string(kDejaVuDirectory) + "/" + Name;
        Fonts += FcConfigAppFontAddFile(Config, reinterpret_cast<const FcChar8*>(Path.c_str())) ? 1 : 0;
      }
      ::closedir(D);
    }
    if (Fonts == 0) {
      FcConfigDestroy(Config);
      return;
    }
    FcConfigSetCurrent(Config);
    Map = pango_cairo_font_map_new_for_font_type(CAIRO_FONT_TYPE_FT);
    pango_fc_font_map_set_config(PANGO_FC_FONT_MAP(Map), Config);
    // Drops only the reference from FcConfigCreate; the font map took its own in
    // pango_fc_font_map_set_config.
    FcConfigDestroy(Config);
  });
  if (Map == nullptr) RaiseReportError(std::string("The DejaVu fonts were not found in ") + kDejaVuDirectory);
  return Map;
}

void SetColor(cairo_t* Cr, Integer Color) {
  cairo_set_source_rgb(Cr, ((Color >> 16) & 255) / 255.0, ((Color >> 8) & 255) / 255.0, (Color & 255) / 255.0);
}

void DrawText(cairo_t* Cr, PangoContext* Context, const TPageItem& I) {
  if (I.Text.empty()) return;
  PangoLayout* Layout = pango_layout_new(Context);
  PangoFontDescription* Font = pango_font_description_new();
  pango_font_description_set_family(Font, I.FontFamily.c_str());
  pango_font_description_set_size(Font, static_cast<gint>(std::lround(I.FontSize * PANGO_SCALE)));
  pango_font_description_set_weight(Font, I.Bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
  pango_font_description_set_style(Font, I.Italic ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL);
  pango_layout_set_font_description(Layout, Font);
  pango_font_description_free(Font);
  if (I.Underline) {
    PangoAttrList* Attrs = pango_attr_list_new();
    pango_attr_list_insert(Attrs, pango_attr_underline_new(PANGO_UNDERLINE_SINGLE));
    pango_layout_set_attributes(Layout, Attrs);
    pango_attr_list_unref(Attrs);
  }
  // Text that is not valid UTF-8 is drawn as far as it is.
  const char* End = nullptr;
  // Given a length, GLib also treats a zero byte as invalid, so the text ends there; End marks the
  // first byte not drawn.
  g_utf8_validate(I.Text.data(), static_cast<gssize>(I.Text.size()), &End);
  pango_layout_set_text(Layout, I.Text.data(), static_cast<int>(End - I.Text.data()));
  const PangoAlignment Align =
      I.Alignment == raCenter ? PANGO_ALIGN_CENTER : (I.Alignment == raRight ? PANGO_ALIGN_RIGHT : PANGO_ALIGN_LEFT);
  pango_layout_set_alignment(Layout, Align);
  double X = I.X;
  if (I.WordWrap) {
    pango_layout_set_width(Layout, static_cast<int>(I.Width * PANGO_SCALE));
    pango_layout_set_wrap(Layout, PANGO_WRAP_WORD_CHAR);
  } else {
    // Without a layout width pango aligns lines only against each other, so the block is shifted
    // by hand. Text 40 wide in a box 100 wide at X 50 starts at 80 when centred and at 110 when
    // right-aligned; text 140 wide starts at 30 when centred, and the clip cuts both ends.
    PangoRectangle Logical;
    pango_layout_get_extents(Layout, nullptr, &Logical);
    const double TextWidth = static_cast<double>(Logical.width) / PANGO_SCALE;
    if (I.Alignment == raCenter) X += (I.Width - TextWidth) / 2;
    if (I.Alignment == raRight) X += I.Width - TextWidth;
  }
  cairo_save(Cr);
  cairo_rectangle(Cr, I.X, I.Y, I.Width, I.Height);
  cairo_clip(Cr);
  SetColor(Cr, I.Color);
  cairo_move_to(Cr, X, I.Y);
  pango_cairo_show_layout(Cr, Layout);
  cairo_restore(Cr);
  g_object_unref(Layout);
}

void DrawPicture(cairo_t* Cr, const TPageItem& I) {
  // A zero scale below would put the cairo context in an error state and fail the whole page.
  if (I.Width <= 0 || I.Height <= 0) return;
  const TRgbImage Image = DecodeJpeg(I.Picture);
  cairo_surface_t* Surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, Image.Width, Image.Height);
  cairo_surface_flush(Surface);
  unsigned char* Data = cairo_image_surface_get_data(Surface);
  const int Stride = cairo_image_surface_get_stride(Surface);
  for (int Y = 0; Y < Image.Height; ++Y) {
    auto* Row = reinterpret_cast<uint32_t*>(Data + static_cast<std::size_t>(Y) * Stride);
    const Byte* In = Image.Pixels.data() + static_cast<std::size_t>(Y) * Image.Width * 3;
    for (int X = 0; X < Image.Width; ++X) {
      Row[X] = (uint32_t{In[X * 3]} << 16) | (uint32_t{In[X * 3 + 1]} << 8) | In[X * 3 + 2];
    }
  }
  // The pixels were written without cairo's knowledge; this has to precede attaching the JPEG,
  // which stands for the finished pixels.
  cairo_surface_mark_dirty(Surface);
  // A PDF keeps the JPEG as it is; the copy belongs to the surface.
  auto* Copy = static_cast<unsigned char*>(g_memdup2(I.Picture.data(), I.Picture.size()));
  cairo_surface_set_mime_data(Surface, CAIRO_MIME_TYPE_JPEG, Copy, I.Picture.size(), g_free, Copy);
  cairo_save(Cr);
  cairo_rectangle(Cr, I.X, I.Y, I.Width, I.Height);
  cairo_clip(Cr);
  cairo_translate(Cr, I.X, I.Y);
  // Each axis scales on its own, so the picture fills its box without keeping its proportions: 200
  // pixels across 100 points give 0.5.
  cairo_scale(Cr, I.Width / Image.Width, I.Height / Image.Height);
  cairo_set_source_surface(Cr, Surface, 0, 0);
  cairo_paint(Cr);
  cairo_restore(Cr);
  cairo_surface_destroy(Surface);
}

}  // namespace

std::string ReportFontFamily(const std::string& Name) {
  const std::string Upper = AsciiUpperText(Name);
  for (const char* Mono : {"MONO", "COURIER", "CONSOL", "FIXED", "TERMINAL", "LUCIDA CONSOLE"}) {
    if (Upper.find(Mono) != std::string::npos) return "DejaVu Sans Mono";
  }
  // "MS Sans Serif" contains SERIF but is a sans face, so a name with SANS skips the serif list.
  if (Upper.find("SANS") == std::string::npos) {
    for (const char* Serif : {"SERIF", "TIMES", "ROMAN", "GEORGIA", "GARAMOND", "BOOK"}) {
      if (Upper.find(Serif) != std::string::npos) return "DejaVu Serif";
    }
  }
  return "DejaVu Sans";
}

void RenderPage(cairo_t* Cr, const TReportPage& Page) {
  PangoContext* Context = pango_font_map_create_context(ReportFontMap());
  cairo_font_options_t* Options = cairo_font_options_create();
  cairo_font_options_set_antialias(Options, CAIRO_ANTIALIAS_GRAY);
  cairo_font_options_set_hint_style(Options, CAIRO_HINT_STYLE_NONE);
  cairo_font_options_set_hint_metrics(Options, CAIRO_HINT_METRICS_OFF);
  pango_cairo_context_set_font_options(Context, Options);
  // Unrounded positions, so every surface places the glyphs alike.
  pango_context_set_round_glyph_positions(Context, FALSE);
  cairo_font_options_destroy(Options);
  // The text is laid out in points without regard to the target, so a
  // page places every glyph the same on paper, in a PDF and on screen.
  pango_cairo_context_set_resolution(Context, 72);
  try {
    for (const TPageItem& I : Page.Items) {
      switch (I.Kind) {
        case TPageItem::ikText: DrawText(Cr, Context, I); break;
        case TPageItem::ikLine:
          if (I.PenWidth <= 0) break;
          SetColor(Cr, I.Color);
          cairo_set_line_width(Cr, I.PenWidth);
          cairo_move_to(Cr, I.X, I.Y);
          cairo_line_to(Cr, I.X + I.Width, I.Y + I.Height);
          cairo_stroke(Cr);
          break;
        case TPageItem::ikRectangle:
          cairo_rectangle(Cr, I.X, I.Y, I.Width, I.Height);
          if (I.Filled) {
            SetColor(Cr, I.FillColor);
            // Keeps the path for the outline, which is stroked after the fill so that the fill
            // does not cover its inner half.
            cairo_fill_preserve(Cr);
          }
          if (I.PenWidth > 0) {
            SetColor(Cr, I.Color);
            cairo_set_line_width(Cr, I.PenWidth);
            cairo_stroke(Cr);
          }
          // With no pen the path is still there and would join the next shape.
          cairo_new_path(Cr);
          break;
        case TPageItem::ikPicture: DrawPicture(Cr, I); break;
      }
    }
  } catch (...) {
    g_object_unref(Context);
    throw;
  }
  g_object_unref(Context);
  // Errors stick to a cairo context and the drawing calls report nothing, so one check at the end
  // covers the page.
  if (cairo_status(Cr) != CAIRO_STATUS_SUCCESS) {
    RaiseReportError(std::string("The page cannot be drawn: ") + cairo_status_to_string(cairo_status(Cr)));
  }
}

cairo_surface_t* RenderPageImage(const TReportPage& Page, double Dpi) {
  // Rounds up so the page edge is kept: 210 mm at 100 dpi is 826.77 and gives 827 pixels. The
  // small subtraction stops rounding noise on a whole number from adding a pixel.
  const int W = std::max(1, static_cast<int>(std::ceil(Page.Width * Dpi / 72.0 - 1e-6)));
  const int H = std::max(1, static_cast<int>(std::ceil(Page.Height * Dpi / 72.0 - 1e-6)));
  if (static_cast<long>(W) * H > 200L * 1000 * 1000) RaiseReportError("The page is too large to draw as an image");
  cairo_surface_t* Surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, W, H);
  cairo_t* Cr = cairo_create(Surface);
  cairo_set_source_rgb(Cr, 1, 1, 1);
  cairo_paint(Cr);
  cairo_scale(Cr, Dpi / 72.0, Dpi / 72.0);
  try {
    RenderPage(Cr, Page);
  } catch (...) {
    cairo_destroy(Cr);
    cairo_surface_destroy(Surface);
    throw;
  }
  cairo_destroy(Cr);
  cairo_surface_flush(Surface);
  return Surface;
}

}  // namespace diridi
