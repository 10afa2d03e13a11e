// The task port's frames, written by the client kit and read by the stand-in (and back):
//   request: length u32 LE (parcel bytes + 1) | time-out in seconds u8 (at most 127) | parcel
//   answer:  length u32 LE (parcel bytes)     | parcel
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/bytes.h"

namespace arkivo {

constexpr size_t kTaskRequestHeadSize = 5;
constexpr size_t kTaskAnswerHeadSize = 4;
constexpr int kTaskFrameMaxTimeout = 127;

// The whole request frame around a parcel image; the time-out is capped to what one byte
// carries.
inline std::string EncodeTaskRequest(std::string_view image, int timeoutSeconds) {
  std::string frame(kTaskRequestHeadSize + image.size(), '\0');
  StoreLE32(frame.data(), static_cast<uint32_t>(image.size() + 1));
  frame[4] = static_cast<char>(std::clamp(timeoutSeconds, 0, kTaskFrameMaxTimeout));
  if (!image.empty()) image.copy(frame.data() + kTaskRequestHeadSize, image.size());
  return frame;
}

struct TaskRequestHead {
  uint32_t ImageSize = 0;
  int TimeoutSeconds = 0;
};

// Reads the kTaskRequestHeadSize bytes that open a request; false when they are not the head of
// a frame, or announce a parcel larger than maxImageSize.
inline bool DecodeTaskRequestHead(const void* head, uint64_t maxImageSize, TaskRequestHead& out) {
  const uint32_t length = LoadLE32(head);
  if (length < 1 || length - 1 > maxImageSize) return false;
  out.ImageSize = length - 1;
  out.TimeoutSeconds = static_cast<const unsigned char*>(head)[4];
  return true;
}

// The whole answer frame around a parcel image.
inline std::string EncodeTaskAnswer(std::string_view image) {
  std::string frame(kTaskAnswerHeadSize + image.size(), '\0');
  StoreLE32(frame.data(), static_cast<uint32_t>(image.size()));
  if (!image.empty()) image.copy(frame.data() + kTaskAnswerHeadSize, image.size());
  return frame;
}

// The parcel length an answer announces in its kTaskAnswerHeadSize opening bytes.
inline uint32_t TaskAnswerLength(const void* head) {
  return LoadLE32(head);
}

}  // namespace arkivo
