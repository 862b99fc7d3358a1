/*
 * Converts pictures between JPEG bytes and packed RGB rows, entirely in memory. DecodeJpeg and
 * EncodeJpeg check their input and hand it to RunDecode and RunEncode, which make the libjpeg
 * calls. A libjpeg error goes through JumpOnError, which stores the text in the caller's
 * TJpegError and jumps back into the worker; the worker returns false, and only then does the
 * public function raise the report error, so that exception never has to cross libjpeg's C frames.
 */
#include "platform/report/layout/jpeg_codec.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <jpeglib.h>

#include "platform/report/report_error.h"

namespace diridi {

namespace {

constexpr long kMaxPixels = 16L * 1024 * 1024;

struct TJpegError {
  // Must stay the first member: libjpeg hands back only a pointer to the manager, and JumpOnError
  // casts it to the whole struct.
  jpeg_error_mgr Manager;
  std::jmp_buf Jump;
  char Message[JMSG_LENGTH_MAX];
};

void JumpOnError(j_common_ptr Info) {
  auto* E = reinterpret_cast<TJpegError*>(Info->err);
  (*Info->err->format_message)(Info, E->Message);
  std::longjmp(E->Jump, 1);
}

// Drops warnings that libjpeg would print to stderr; a warning does not reach error_exit, so it
// does not fail a decode.
void NoOutput(j_common_ptr) {}

// libjpeg's part of the work; no object with a destructor lives in this
// frame, so a jump out of libjpeg back here is safe. False on failure,
// with the message in Error.
bool RunDecode(const std::vector<Byte>* Jpeg, TRgbImage* Out, TJpegError* Error) {
  jpeg_decompress_struct Info;
  Info.err = jpeg_std_error(&Error->Manager);
  Error->Manager.error_exit = JumpOnError;
  Error->Manager.output_message = NoOutput;
  if (setjmp(Error->Jump) != 0) {
    jpeg_destroy_decompress(&Info);
    return false;
  }
  jpeg_create_decompress(&Info);
  jpeg_mem_src(&Info, Jpeg->data(), static_cast<unsigned long>(Jpeg->size()));
  jpeg_read_header(&Info, TRUE);
  Info.out_color_space = JCS_RGB;
  // Checked before jpeg_start_decompress and the resize, so an oversized header costs no pixel
  // memory: 4096 x 4096 is exactly the limit and passes, 4096 x 4097 does not.
  if (static_cast<long>(Info.image_width) * static_cast<long>(Info.image_height) > kMaxPixels) {
    std::strcpy(Error->Message, "the picture is too large");
    jpeg_destroy_decompress(&Info);
    return false;
  }
  jpeg_start_decompress(&Info);
  Out->Width = static_cast<int>(Info.output_width);
  Out->Height = static_cast<int>(Info.output_height);
  Out->Pixels.resize(static_cast<std::size_t>(Out->Width) * Out->Height * 3);
  while (Info.output_scanline < Info.output_height) {
    // Rows are packed at three bytes a pixel: at width 100, scanline 2 starts at byte 600.
    JSAMPROW Row = Out->Pixels.data() + static_cast<std::size_t>(Info.output_scanline) * Out->Width * 3;
    jpeg_read_scanlines(&Info, &Row, 1);
  }
  jpeg_finish_decompress(&Info);
  jpeg_destroy_decompress(&Info);
  return true;
}

bool RunEncode(const TRgbImage* Image, int Quality, unsigned char** Buffer, unsigned long* Size, TJpegError* Error) {
  jpeg_compress_struct Info;
  Info.err = jpeg_std_error(&Error->Manager);
  Error->Manager.error_exit = JumpOnError;
  Error->Manager.output_message = NoOutput;
  if (setjmp(Error->Jump) != 0) {
    jpeg_destroy_compress(&Info);
    return false;
  }
  jpeg_create_compress(&Info);
  jpeg_mem_dest(&Info, Buffer, Size);
  Info.image_width = static_cast<JDIMENSION>(Image->Width);
  Info.image_height = static_cast<JDIMENSION>(Image->Height);
  Info.input_components = 3;
  Info.in_color_space = JCS_RGB;
  jpeg_set_defaults(&Info);
  jpeg_set_quality(&Info, Quality, TRUE);
  jpeg_start_compress(&Info, TRUE);
  while (Info.next_scanline < Info.image_height) {
    JSAMPROW Row = const_cast<Byte*>(Image->Pixels.data()) + static_cast<std::size_t>(Info.next_scanline) * Image->Width * 3;
    jpeg_write_scanlines(&Info, &Row, 1);
  }
  jpeg_finish_compress(&Info);
  jpeg_destroy_compress(&Info);
  return true;
}

}  // namespace

TRgbImage DecodeJpeg(const std::vector<Byte>& Jpeg) {
  if (Jpeg.empty()) RaiseReportError("The picture is empty");
  TRgbImage Image;
  TJpegError Error{};
  if (!RunDecode(&Jpeg, &Image, &Error)) RaiseReportError(std::string("The picture cannot be read: ") + Error.Message);
  return Image;
}

std::vector<Byte> EncodeJpeg(const TRgbImage& Image, int Quality) {
  // RunEncode takes its row addresses from Width and Height alone, so the buffer must match them:
  // 10 x 20 needs 600 bytes.
  if (Image.Width <= 0 || Image.Height <= 0 ||
      Image.Pixels.size() != static_cast<std::size_t>(Image.Width) * Image.Height * 3) {
    RaiseReportError("The image to write as JPEG is empty");
  }
  // Null makes jpeg_mem_dest allocate the buffer with malloc, hence std::free below.
  unsigned char* Buffer = nullptr;
  unsigned long Size = 0;
  TJpegError Error{};
  const bool Ok = RunEncode(&Image, Quality, &Buffer, &Size, &Error);
  std::vector<Byte> Out;
  if (Ok) Out.assign(Buffer, Buffer + Size);
  std::free(Buffer);
  if (!Ok) RaiseReportError(std::string("The JPEG image cannot be written: ") + Error.Message);
  return Out;
}

}  // namespace diridi
