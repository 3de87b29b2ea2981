#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "run/outputs/output.h"
#include "run/png_writer.h"
#include "snapshot/atomic_file.h"
#include "snapshot/checkpoint.h"

namespace dravik {

namespace {

constexpr std::string_view FRAME_PREFIX = "frame_";
constexpr std::string_view FRAME_SUFFIX = ".png";

}  // namespace

bool IsFrameName(std::string_view name) {
  // frame_NNNNNN.png, with six digits or more, as WriteFrame numbers them.
  if (name.size() < FRAME_PREFIX.size() + 6 + FRAME_SUFFIX.size() || !name.starts_with(FRAME_PREFIX) ||
      !name.ends_with(FRAME_SUFFIX)) {
    return false;
  }
  const std::string_view digits =
      name.substr(FRAME_PREFIX.size(), name.size() - FRAME_PREFIX.size() - FRAME_SUFFIX.size());
  return std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
}

namespace {

// The picture every K ticks and after the last (--frames), numbered on across
// a resume: a checkpoint records how many were written and the last one's tick.
class Frames final : public Output {
 public:
  explicit Frames(const OutputSetting& setting) : m_options(setting.options), m_run(setting.run) {}

  OutputFailure AtTick(long long tick) override {
    if (m_options.framesDirectory.empty() || tick % m_options.framesEvery != 0) return {};
    return WriteFrame(tick);
  }

  OutputFailure AtFinish(long long lastTick) override {
    if (m_options.framesDirectory.empty() || m_lastFrameTick == lastTick) return {};
    return WriteFrame(lastTick);
  }

  void Restore(const CheckpointState& checkpoint) override {
    m_lastFrameTick = checkpoint.lastFrameTick;
    m_frameNumber = checkpoint.framesWritten;
  }

  void Record(CheckpointState& checkpoint) const override {
    // A run that writes no frames records none, even resumed from a version-1
    // checkpoint whose run wrote some (it kept no frame options to hold it to).
    const bool frames = !m_options.framesDirectory.empty();
    checkpoint.framesEvery = frames ? m_options.framesEvery : 0;
    checkpoint.lastFrameTick = frames ? m_lastFrameTick : -1;
    checkpoint.framesWritten = frames ? m_frameNumber : 0;
  }

 private:
  OutputFailure WriteFrame(long long tick) {
    m_lastFrameTick = tick;
    char name[32];
    std::snprintf(name, sizeof name, "frame_%06lld.png", ++m_frameNumber);
    const std::string path = (std::filesystem::path(m_options.framesDirectory) / name).string();
    std::vector<std::uint8_t> frame(static_cast<std::size_t>(m_run.SiteCount()) * 4);
    m_run.ShownFrame(frame.data());
    const std::string reason = WritePng(path, FrameImage(frame.data(), m_run.Size()));
    if (reason.empty()) return {};
    return {ErrorKind::WRITE_FAILED, WriteFailure("frame", path, reason), path};
  }

  const RecordingOptions& m_options;
  const Run& m_run;
  long long m_lastFrameTick = -1;
  long long m_frameNumber = 0;
};

}  // namespace

std::unique_ptr<Output> MakeFrames(const OutputSetting& setting) { return std::make_unique<Frames>(setting); }

}  // namespace dravik
