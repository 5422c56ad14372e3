#include "engine/portaudio_devices.h"

#include <portaudio.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "engine/wave_buffer_queue.h"

namespace murmova {

namespace {

// Pa_Initialize and Pa_Terminate nest, but are not thread-safe.
std::mutex g_paLock;

// The latency asked of the host: 0.2 s, enough for blocks of 100 ms.
constexpr double kLatency = 0.2;

class PortAudioDevice : public WaveDevice {
  public:
    PortAudioDevice(bool input, const WaveFormat& format, WaveCallback callback, void* instance)
        : input_(input),
          format_(format),
          queue_(callback, instance, WaveBufferQueue::Delivery::kOwnThread),
          scratch_(static_cast<size_t>(format.sampleRate / 10) * format.channels) {}

    ~PortAudioDevice() override { Close(); }

    // Empty once the stream is open (an output's also started); otherwise why not, in plain
    // words followed by the sound library's own.
    std::string Open() {
        std::lock_guard lock(g_paLock);
        if (const PaError error = Pa_Initialize(); error != paNoError) {
            return Describe("the sound system could not start", error);
        }
        initialized_ = true;
        PaStreamParameters parameters{};
        parameters.device = input_ ? Pa_GetDefaultInputDevice() : Pa_GetDefaultOutputDevice();
        const PaDeviceInfo* info =
            parameters.device == paNoDevice ? nullptr : Pa_GetDeviceInfo(parameters.device);
        if (info == nullptr) {
            return input_ ? "no input device" : "no output device";
        }
        parameters.channelCount = format_.channels;
        parameters.sampleFormat = paInt16;
        parameters.suggestedLatency = std::max(
            kLatency, input_ ? info->defaultHighInputLatency : info->defaultHighOutputLatency);
        if (const PaError error = Pa_OpenStream(
                &stream_, input_ ? &parameters : nullptr, input_ ? nullptr : &parameters,
                format_.sampleRate, paFramesPerBufferUnspecified, paClipOff, nullptr, nullptr);
            error != paNoError) {
            stream_ = nullptr;
            return Describe(input_ ? "the input device could not be opened"
                                   : "the output device could not be opened",
                            error);
        }
        // Output plays as soon as a buffer is queued.
        if (const PaError error = input_ ? paNoError : StartStream(); error != paNoError) {
            return Describe("the output device could not be started", error);
        }
        return {};
    }

    WaveResult Prepare(WaveHeader* header) override { return queue_.Prepare(header); }
    WaveResult Unprepare(WaveHeader* header) override { return queue_.Unprepare(header); }
    WaveResult Queue(WaveHeader* header) override { return queue_.Add(header); }

    WaveResult Start() override {
        if (!input_ || running_) {
            return WaveResult::kOk;
        }
        if (StartStream() != paNoError) {
            queue_.Fail();
            return WaveResult::kError;
        }
        return WaveResult::kOk;
    }

    WaveResult Stop() override {
        StopStream();
        queue_.GiveBackAll();
        return WaveResult::kOk;
    }

    void Close() override {
        StopStream();
        queue_.Shutdown();
        std::lock_guard lock(g_paLock);
        if (stream_ != nullptr) {
            Pa_CloseStream(stream_);
            stream_ = nullptr;
        }
        if (initialized_) {
            Pa_Terminate();
            initialized_ = false;
        }
    }

    void Sleep(std::chrono::milliseconds duration) override {
        std::this_thread::sleep_for(duration);
    }

  private:
    PaError StartStream() {
        if (const PaError error = Pa_StartStream(stream_); error != paNoError) {
            return error;
        }
        quit_.store(false);
        running_ = true;
        io_ = std::thread([this] { IoLoop(); });
        return paNoError;
    }

    // "what failed: the library's text", with the host's own text when the library has none.
    static std::string Describe(const char* what, PaError error) {
        std::string text = std::string(what) + ": " + Pa_GetErrorText(error);
        if (const PaHostErrorInfo* host = Pa_GetLastHostErrorInfo();
            error == paUnanticipatedHostError && host != nullptr && host->errorText != nullptr) {
            text += std::string(" (") + host->errorText + ")";
        }
        return text;
    }

    void StopStream() {
        if (!running_) {
            return;
        }
        quit_.store(true);
        io_.join();
        Pa_AbortStream(stream_);
        running_ = false;
    }

    // Moves one buffer at a time between the stream and the queue.
    void IoLoop() {
        const int frames = format_.sampleRate / 10;
        while (!quit_.load()) {
            if (!input_ && !queue_.WaitForBuffer(std::chrono::milliseconds(50))) {
                continue;  // nothing to play: the stream underflows into silence
            }
            WaveHeader* header = queue_.AcquireFront();
            PaError error;
            if (header == nullptr) {
                // No buffer queued: the input goes on and its data is lost.
                error = Pa_ReadStream(stream_, scratch_.data(), frames);
            } else {
                const auto bufferFrames = static_cast<unsigned long>(
                    header->bufferLength / sizeof(int16_t) / format_.channels);
                error = input_ ? Pa_ReadStream(stream_, header->data, bufferFrames)
                               : Pa_WriteStream(stream_, header->data, bufferFrames);
            }
            const bool ok =
                error == paNoError || error == paInputOverflowed || error == paOutputUnderflowed;
            if (header != nullptr) {
                queue_.ReleaseFront(ok);
            }
            if (!ok) {
                queue_.Fail();
                return;
            }
        }
    }

    const bool input_;
    const WaveFormat format_;
    WaveBufferQueue queue_;
    std::vector<int16_t> scratch_;
    PaStream* stream_ = nullptr;
    bool initialized_ = false;
    bool running_ = false;
    std::atomic<bool> quit_{false};
    std::thread io_;
};

std::unique_ptr<WaveDevice> Open(bool input, const WaveFormat& format, WaveCallback callback,
                                 void* instance, std::string& error) {
    try {
        auto device = std::make_unique<PortAudioDevice>(input, format, callback, instance);
        error = device->Open();
        if (!error.empty()) {
            return nullptr;
        }
        return device;
    } catch (const std::bad_alloc&) {
        error = "out of memory";
    } catch (const std::exception& e) {
        error = e.what();  // a thread that could not be started
    }
    return nullptr;
}

}  // namespace

PortAudioDevices& PortAudioDevices::Default() {
    static PortAudioDevices devices;
    return devices;
}

std::unique_ptr<WaveDevice> PortAudioDevices::OpenInput(const WaveFormat& format,
                                                        WaveCallback callback, void* instance) {
    return Open(true, format, callback, instance, lastError_);
}

std::unique_ptr<WaveDevice> PortAudioDevices::OpenOutput(const WaveFormat& format,
                                                         WaveCallback callback, void* instance) {
    return Open(false, format, callback, instance, lastError_);
}

std::string PortAudioDevices::LastError() const {
    return lastError_;
}

}  // namespace murmova
