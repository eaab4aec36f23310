// Single-channel band-limited resampler: a windowed-sinc kernel at fixed sub-sample offsets,
// interpolated linearly between neighbouring offsets. Input is pulled in blocks of a fixed size.
#ifndef BRONTILE_MEDIA_AUDIO_SINC_RESAMPLER_H_
#define BRONTILE_MEDIA_AUDIO_SINC_RESAMPLER_H_

#include <functional>
#include <vector>

namespace media {

class SincResampler {
 public:
  // Fills `dest` with `frames` (always the request size) input samples.
  using ReadCallback = std::function<void(int frames, float* dest)>;

  static constexpr int kKernelSize = 32;
  static constexpr int kKernelOffsetCount = 32;

  // The smallest request size at `ratio`: one block always covers the kernel's first reach and
  // the input one output frame consumes.
  static int MinRequestFrames(double ratio);

  // `ratio` is input rate / output rate; `request_frames` is at least MinRequestFrames(ratio).
  SincResampler(double ratio, int request_frames, ReadCallback read_cb);

  // Writes `frames` output samples, pulling input blocks as needed. Allocates nothing.
  void Resample(int frames, float* dest);
  // Resample of two resamplers in step (the same ratio and request size, made and fed alike, as
  // the channels of one multi-channel resampler are), the first's input block pulled before the
  // second's; the output is what each one's Resample would write, computed together.
  static void ResamplePair(SincResampler& first, SincResampler& second, int frames, float* first_dest,
                           float* second_dest);
  // Drops all buffered input; the next output starts as the first did.
  void Flush();

  // Output frames that the next Resample can produce with at most one input request.
  int ChunkSize() const;
  // Input frames held but not yet passed by the read position.
  double BufferedFrames() const;
  // Output frames at the start whose kernel still reaches into the silence before the input.
  int PrimingFrames() const;
  int request_frames() const { return request_frames_; }
  double ratio() const { return ratio_; }

 private:
  void Refill();

  const double ratio_;
  const int request_frames_;
  ReadCallback read_cb_;
  // kKernelOffsetCount + 1 kernels of kKernelSize taps.
  std::vector<float> kernels_;
  std::vector<float> buffer_;
  int available_ = 0;    // valid samples in buffer_
  double position_ = 0;  // read position, in buffer_ samples
};

}  // namespace media

#endif  // BRONTILE_MEDIA_AUDIO_SINC_RESAMPLER_H_
