// The form registry of the report layer: a program puts its own class in
// the place of an abstract form, which the layer then makes whenever it
// needs that form. The one abstract form is the search dialog,
// "TppCustomAutoSearchDialog" (the standard TppAutoSearchDialog when none
// is registered).
//
// InstallReportScreen connects the report layer to these widgets: the
// device "Screen" opens the preview, and a report that shows its search
// dialog gets the registered one.
//
// User-interface thread only.
#pragma once

#include <functional>
#include <memory>

#include "engine/foundation/base_types.h"

class QWidget;

namespace diridi {

class TppCustomAutoSearchDialog;

inline constexpr const char* kAutoSearchDialogForm = "TppCustomAutoSearchDialog";

using TppAutoSearchDialogClass = std::function<std::unique_ptr<TppCustomAutoSearchDialog>(QWidget* Parent)>;

void RegisterAutoSearchDialogClass(TppAutoSearchDialogClass DialogClass);
void UnregisterAutoSearchDialogClass();
// A dialog of the registered class, or the standard one.
std::unique_ptr<TppCustomAutoSearchDialog> CreateAutoSearchDialog(QWidget* Parent = nullptr);

void InstallReportScreen();

}  // namespace diridi
