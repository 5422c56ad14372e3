#include "engine/portaudio_devices.h"

#include <portaudio.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "engine/library_chatter.h"
#include "engine/wave_buffer_queue.h"

namespace murmova {

namespace {

// Pa_Initialize and Pa_Terminate nest, but are not thread-safe.
std::mutex g_paLock;

// The latency asked of the host: 0.2 s, enough for blocks of 100 ms.
constexpr double kLatency = 0.2;

// What the I/O thread uses. Shared with it, so that a thread stuck in the sound
// library (a frozen server behind ALSA) can be left behind without anything it
// touches being freed under it. It touches a buffer only between AcquireFront
// and ReleaseFront, by copying, never while it waits on the stream.
struct IoState {
    IoState(WaveCallback callback, void* instance, size_t samples)
        : queue(callback, instance, WaveBufferQueue::Delivery::kOwnThread), scratch(samples) {}

    WaveBufferQueue queue;
    std::vector<int16_t> scratch;
    PaStream* stream = nullptr;
    std::atomic<bool> quit{false};
    std::mutex mutex;
    std::condition_variable ended;
    bool running = false;  // guarded by mutex
};

// How long closing waits for the I/O thread to leave the stream.
constexpr std::chrono::seconds kIoStopLimit{1};

class PortAudioDevice : public WaveDevice {
  public:
    PortAudioDevice(bool input, const WaveFormat& format, WaveCallback callback, void* instance)
        : input_(input),
          format_(format),
          io_(std::make_shared<IoState>(
              callback, instance, static_cast<size_t>(format.sampleRate / 10) * format.channels)) {}

    ~PortAudioDevice() override { Close(); }

    // On failure, error says why.
    bool Open(std::string& error) {
        std::lock_guard lock(g_paLock);
        QuietSoundLibraries();
        if (const PaError result = Pa_Initialize(); result != paNoError) {
            error = std::string("PortAudio could not start: ") + Pa_GetErrorText(result);
            return false;
        }
        initialized_ = true;
        PaStreamParameters parameters{};
        parameters.device = input_ ? Pa_GetDefaultInputDevice() : Pa_GetDefaultOutputDevice();
        const PaDeviceInfo* info =
            parameters.device == paNoDevice ? nullptr : Pa_GetDeviceInfo(parameters.device);
        if (info == nullptr) {
            error = input_ ? "no sound input device was found" : "no sound output device was found";
            return false;
        }
        parameters.channelCount = format_.channels;
        parameters.sampleFormat = paInt16;
        parameters.suggestedLatency = std::max(
            kLatency, input_ ? info->defaultHighInputLatency : info->defaultHighOutputLatency);
        if (const PaError result = Pa_OpenStream(
                &io_->stream, input_ ? &parameters : nullptr, input_ ? nullptr : &parameters,
                format_.sampleRate, paFramesPerBufferUnspecified, paClipOff, nullptr, nullptr);
            result != paNoError) {
            io_->stream = nullptr;
            error = std::string("the sound device ") + info->name +
                    " could not be opened: " + Pa_GetErrorText(result);
            return false;
        }
        const PaStreamInfo* stream = Pa_GetStreamInfo(io_->stream);
        if (stream != nullptr) {
            reportedLatency_ = std::lround((input_ ? stream->inputLatency : stream->outputLatency) *
                                           format_.sampleRate);
        }
        // Output plays as soon as a buffer is queued.
        if (!input_ && !StartStream()) {
            error = std::string("the sound device ") + info->name + " could not be started";
            return false;
        }
        return true;
    }

    WaveResult Prepare(WaveHeader* header) override { return io_->queue.Prepare(header); }
    WaveResult Unprepare(WaveHeader* header) override { return io_->queue.Unprepare(header); }
    WaveResult Queue(WaveHeader* header) override { return io_->queue.Add(header); }

    WaveResult Start() override {
        if (!input_ || started_) {
            return WaveResult::kOk;
        }
        if (!StartStream()) {
            io_->queue.Fail();
            return WaveResult::kError;
        }
        return WaveResult::kOk;
    }

    WaveResult Stop() override {
        StopStream();
        io_->queue.GiveBackAll();
        return WaveResult::kOk;
    }

    // The stream stops (the host lets go of the device) and the I/O thread ends;
    // the buffers stay queued for Start, which starts both again.
    WaveResult Pause() override {
        if (!input_) {
            return WaveResult::kOk;
        }
        return StopStream() ? WaveResult::kOk : WaveResult::kError;
    }

    void Close() override {
        const bool stopped = StopStream();
        io_->queue.Shutdown();
        if (!stopped) {
            return;  // the stream and the library stay with the thread left behind
        }
        std::lock_guard lock(g_paLock);
        if (io_->stream != nullptr) {
            Pa_CloseStream(io_->stream);
            io_->stream = nullptr;
        }
        if (initialized_) {
            Pa_Terminate();
            initialized_ = false;
        }
    }

    // What the host reported at opening; an output adds what waits in the queue
    // and the block the I/O thread is writing.
    WaveTiming Timing() override {
        WaveTiming timing{MicrosecondsToFrames(SteadyMicroseconds(), format_.sampleRate),
                          reportedLatency_};
        if (!input_) {
            const uint32_t frameBytes = format_.BufferBytes(1);
            timing.latency += io_->queue.QueuedBytes() / frameBytes +
                              io_->scratch.size() / static_cast<size_t>(format_.channels);
        }
        return timing;
    }

    void Sleep(std::chrono::milliseconds duration) override {
        std::this_thread::sleep_for(duration);
    }

  private:
    bool StartStream() {
        if (Pa_StartStream(io_->stream) != paNoError) {
            return false;
        }
        io_->quit.store(false);
        {
            std::lock_guard lock(io_->mutex);
            io_->running = true;
        }
        started_ = true;
        std::thread([io = io_, input = input_, frames = format_.sampleRate / 10] {
            IoLoop(*io, input, frames);
            std::lock_guard lock(io->mutex);
            io->running = false;
            io->ended.notify_all();
        }).detach();
        return true;
    }

    // False when the I/O thread did not leave the stream in time: it is left
    // behind, and so is the stream.
    bool StopStream() {
        if (!started_) {
            return !abandoned_;
        }
        started_ = false;
        io_->quit.store(true);
        std::unique_lock lock(io_->mutex);
        if (!io_->ended.wait_for(lock, kIoStopLimit, [this] { return !io_->running; })) {
            abandoned_ = true;
            return false;
        }
        lock.unlock();
        Pa_AbortStream(io_->stream);
        return true;
    }

    // Moves one buffer at a time between the stream and the queue, through the
    // scratch buffer.
    static void IoLoop(IoState& io, bool input, int frames) {
        const size_t bytes = io.scratch.size() * sizeof(int16_t);
        while (!io.quit.load()) {
            if (!input && !io.queue.WaitForBuffer(std::chrono::milliseconds(50))) {
                continue;  // nothing to play: the stream underflows into silence
            }
            if (!input) {
                WaveHeader* header = io.queue.AcquireFront();
                if (header == nullptr) {
                    continue;
                }
                std::memcpy(io.scratch.data(), header->data,
                            std::min<size_t>(bytes, header->bufferLength));
                io.queue.ReleaseFront(true);
            }
            const PaError error = input ? Pa_ReadStream(io.stream, io.scratch.data(), frames)
                                        : Pa_WriteStream(io.stream, io.scratch.data(), frames);
            const bool ok =
                error == paNoError || error == paInputOverflowed || error == paOutputUnderflowed;
            if (!ok) {
                io.queue.Fail();
                return;
            }
            if (input) {
                // No buffer queued: what was heard is lost.
                if (WaveHeader* header = io.queue.AcquireFront()) {
                    std::memcpy(header->data, io.scratch.data(),
                                std::min<size_t>(bytes, header->bufferLength));
                    io.queue.ReleaseFront(true);
                }
            }
        }
    }

    const bool input_;
    const WaveFormat format_;
    std::shared_ptr<IoState> io_;
    // Frames, from the stream's information.
    int64_t reportedLatency_ = 0;
    bool initialized_ = false;
    bool started_ = false;
    bool abandoned_ = false;
};

}  // namespace

std::unique_ptr<WaveDevice> PortAudioDevices::Open(bool input, const WaveFormat& format,
                                                   WaveCallback callback, void* instance) {
    lastError_.clear();
    try {
        auto device = std::make_unique<PortAudioDevice>(input, format, callback, instance);
        if (device->Open(lastError_)) {
            return device;
        }
    } catch (const std::bad_alloc&) {
        lastError_ = "out of memory";
    } catch (const std::exception& e) {
        lastError_ = e.what();  // a thread that could not be started
    }
    return nullptr;
}

PortAudioDevices& PortAudioDevices::Default() {
    static PortAudioDevices devices;
    return devices;
}

std::unique_ptr<WaveDevice> PortAudioDevices::OpenInput(const WaveFormat& format,
                                                        WaveCallback callback, void* instance) {
    return Open(true, format, callback, instance);
}

std::unique_ptr<WaveDevice> PortAudioDevices::OpenOutput(const WaveFormat& format,
                                                         WaveCallback callback, void* instance) {
    return Open(false, format, callback, instance);
}

}  // namespace murmova
