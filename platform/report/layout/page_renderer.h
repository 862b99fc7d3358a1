// Drawing a page of the page model with cairo, its text through pango.
//
// Fonts: the layer gives fontconfig a configuration of its own that holds
// only the DejaVu fonts (fonts-dejavu-core), made once per process and made
// fontconfig's current one, and lays text out without hinting, so a page
// looks the same on every machine and on every surface (PDF, image,
// screen). A template's font name picks a DejaVu family: names of fixed-
// pitch faces the mono family, names of serif faces the serif family,
// anything else the sans family.
//
// RenderPage draws in points from the page's top left corner; the caller
// sets the scale and paints the background. Thread-safe: each call makes
// its own pango context over the shared font map.
#pragma once

#include <string>

#include <cairo.h>

#include "platform/report/layout/page_model.h"

namespace diridi {

// The DejaVu family a template's font name stands for.
std::string ReportFontFamily(const std::string& TemplateFontName);

void RenderPage(cairo_t* Cr, const TReportPage& Page);

// The page drawn on a white image at Dpi dots per inch (RGB24 surface);
// the caller destroys it.
cairo_surface_t* RenderPageImage(const TReportPage& Page, double Dpi);

}  // namespace diridi
