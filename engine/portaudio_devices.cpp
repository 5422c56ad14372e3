#include "engine/portaudio_devices.h"

#include <portaudio.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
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

class PortAudioDevice : public WaveDevice {
  public:
    PortAudioDevice(bool input, const WaveFormat& format, WaveCallback callback, void* instance)
        : input_(input),
          format_(format),
          queue_(callback, instance, WaveBufferQueue::Delivery::kOwnThread),
          scratch_(static_cast<size_t>(format.sampleRate / 10) * format.channels) {}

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
                &stream_, input_ ? &parameters : nullptr, input_ ? nullptr : &parameters,
                format_.sampleRate, paFramesPerBufferUnspecified, paClipOff, nullptr, nullptr);
            result != paNoError) {
            stream_ = nullptr;
            error = std::string("the sound device ") + info->name +
                    " could not be opened: " + Pa_GetErrorText(result);
            return false;
        }
        // Output plays as soon as a buffer is queued.
        if (!input_ && !StartStream()) {
            error = std::string("the sound device ") + info->name + " could not be started";
            return false;
        }
        return true;
    }

    WaveResult Prepare(WaveHeader* header) override { return queue_.Prepare(header); }
    WaveResult Unprepare(WaveHeader* header) override { return queue_.Unprepare(header); }
    WaveResult Queue(WaveHeader* header) override { return queue_.Add(header); }

    WaveResult Start() override {
        if (!input_ || running_) {
            return WaveResult::kOk;
        }
        if (!StartStream()) {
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
    bool StartStream() {
        if (Pa_StartStream(stream_) != paNoError) {
            return false;
        }
        quit_.store(false);
        running_ = true;
        io_ = std::thread([this] { IoLoop(); });
        return true;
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

}  // namespace

std::unique_ptr<WaveDevice> PortAudioDevices::Open(bool input, const WaveFormat& format,
                                                   WaveCallback callback, void* instance) {
    lastError_.clear();
    try {
        auto device = std::make_unique<PortAudioDevice>(input, format, callback, instance);
        if (device->Open(lastError_)) {
            return device;
        }
    } catch (const std::exception&) {
        lastError_ = "out of memory";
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
