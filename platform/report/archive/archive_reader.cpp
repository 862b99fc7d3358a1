/*
 * Sends a stored archive's pages to the screen hook or to a published output device, choosing by
 * the device name. Each refusal comes before ReadPages, so a missing screen, an unknown device or
 * a forbidden file target fails without the archive file being opened.
 */
#include "platform/report/archive/archive_reader.h"

#include "engine/foundation/text/ascii_text.h"
#include "platform/report/archive/archive_file.h"
#include "platform/report/devices/report_devices.h"
#include "platform/report/report_error.h"
#include "platform/report/report_screen.h"

namespace diridi {

TPageModel TArchiveReader::ReadPages() const { return ReadArchiveFile(ArchiveFileName); }

void TArchiveReader::Print() {
  if (SameTextAscii(DeviceType, "Screen")) {
    if (!ReportScreenHook()) RaiseReportError("There is no screen to show the report on");
    ReportScreenHook()(ReadPages(), TReportScreenOptions{AllowPrintToFile, PrinterName, Copies});
    return;
  }
  const AnsiString Device = FindReportDevice(DeviceType);
  if (Device.empty()) RaiseReportError("Unknown output device: " + DeviceType);
  // The test uses the name FindReportDevice gave back, not the DeviceType text as it was set.
  if (IsFileDevice(Device) && !AllowPrintToFile) RaiseReportError("Printing to a file is not allowed");
  TDeviceSettings Settings;
  Settings.FileName = TextFileName;
  Settings.PrinterName = PrinterName;
  Settings.Copies = Copies;
  PublishPages(Device, ReadPages(), Settings);
}

}  // namespace diridi
