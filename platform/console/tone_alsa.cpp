// The tone through ALSA's default device. The only file that includes ALSA.
//
// A tone is a sine, mono, 16-bit at 48 kHz, with 5 ms fades against clicks.
// The call returns at the later of the end of the drained sound and the start
// plus the duration: a real device plays at its pace, but ALSA's null and
// file devices take the samples at once, and the run must still be held for
// the tone's length. When no device opens, or the samples cannot be had, the
// same wait passes in silence.
#include <alsa/asoundlib.h>

#include <chrono>
#include <cmath>
#include <cstdarg>
#include <memory>
#include <new>
#include <thread>
#include <vector>

#include "platform/console/terminal.h"

namespace platform::console {
namespace {

using Clock = std::chrono::steady_clock;

constexpr unsigned kRate = 48000;
constexpr unsigned kLatencyUs = 50000;
constexpr double kAmplitude = 0.5 * 32767;
constexpr int kFadeMs = 5;

// alsa-lib writes its complaints (no card, unknown PCM) on the standard error,
// which is the screen: they are dropped.
void Quiet(const char*, int, const char*, int, const char*, ...) {}

void SleepUntil(Clock::time_point end) {
  // The processor is given up in pieces of 20 ms, as the silent wait of a tone.
  for (Clock::time_point now = Clock::now(); now < end; now = Clock::now())
    std::this_thread::sleep_for(std::min<Clock::duration>(end - now, std::chrono::milliseconds(20)));
}

std::vector<int16_t> Sine(int hz, int ms) {
  const size_t frames = static_cast<size_t>(ms) * kRate / 1000;
  const size_t fade = std::min(frames / 2, static_cast<size_t>(kFadeMs) * kRate / 1000);
  std::vector<int16_t> samples(frames);
  const double step = 2 * M_PI * hz / kRate;
  for (size_t i = 0; i < frames; ++i) {
    double gain = 1;
    if (fade > 0 && i < fade) gain = static_cast<double>(i) / static_cast<double>(fade);
    if (fade > 0 && frames - i <= fade)
      gain = std::min(gain, static_cast<double>(frames - i - 1) / static_cast<double>(fade));
    samples[i] = static_cast<int16_t>(std::lround(kAmplitude * gain * std::sin(step * static_cast<double>(i))));
  }
  return samples;
}

// What opening the device asks of memory, with margin: the configuration
// alsa-lib reads at its first open takes about 100 KB.
constexpr size_t kAlsaRoomBytes = 512 * 1024;

// Whether `bytes` of memory can be had now. alsa-lib writes through a null
// pointer when the first allocation of its configuration is refused, which
// would end the run by a fatal signal; under an address-space limit the run
// may have taken all but a few pages by the time of its first tone.
bool RoomFor(size_t bytes) {
  try {
    const std::unique_ptr<char[]> probe = std::make_unique_for_overwrite<char[]>(bytes);
    // The asking is the point: the compiler may not leave it out as unused.
    asm volatile("" : : "r"(probe.get()) : "memory");
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

class AlsaSpeaker : public Speaker {
 public:
  AlsaSpeaker() { snd_lib_error_set_handler(&Quiet); }

  void Play(int hz, int ms) override {
    const Clock::time_point end = Clock::now() + std::chrono::milliseconds(ms);
    snd_pcm_t* pcm = nullptr;
    if (!RoomFor(kAlsaRoomBytes)) return SleepUntil(end);  // in silence
    // Opened without blocking, so that a device another program holds fails at
    // once instead of holding the run; then played blocking, at its pace.
    if (snd_pcm_open(&pcm, "default", SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK) == 0) {
      if (snd_pcm_nonblock(pcm, 0) == 0 &&
          snd_pcm_set_params(pcm, SND_PCM_FORMAT_S16_LE, SND_PCM_ACCESS_RW_INTERLEAVED, 1, kRate,
                             1, kLatencyUs) == 0) {
        const std::vector<int16_t>& samples = SamplesOf(hz, ms);
        size_t done = 0;
        while (done < samples.size()) {
          snd_pcm_sframes_t n = snd_pcm_writei(pcm, samples.data() + done, samples.size() - done);
          if (n < 0) n = snd_pcm_recover(pcm, static_cast<int>(n), 1);
          if (n < 0) break;
          done += static_cast<size_t>(n);
        }
        snd_pcm_drain(pcm);
      }
      snd_pcm_close(pcm);
    }
    SleepUntil(end);
  }

  // The samples of a tone, made once for every run of tones alike (a tone
  // sounded again is made of the same samples); none when there is no memory
  // for them, and the tone's wait then passes in silence.
  const std::vector<int16_t>& SamplesOf(int hz, int ms) {
    if (hz != samples_hz_ || ms != samples_ms_) {
      samples_.clear();
      samples_hz_ = samples_ms_ = -1;
      try {
        samples_ = Sine(hz, ms);
        samples_hz_ = hz;
        samples_ms_ = ms;
      } catch (const std::bad_alloc&) {
      }
    }
    return samples_;
  }

  void Silence(double seconds) override {
    SleepUntil(Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                  std::chrono::duration<double>(seconds)));
  }

 private:
  std::vector<int16_t> samples_;
  int samples_hz_ = -1;
  int samples_ms_ = -1;
};

}  // namespace

std::unique_ptr<Speaker> MakeAlsaSpeaker() { return std::make_unique<AlsaSpeaker>(); }

}  // namespace platform::console
