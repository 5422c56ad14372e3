/*
 * Runs one input and one output device on a clock that counts buffers instead of real time. A tick
 * picks the devices that take part under mutex_ and sets ticking_; then, without the lock, it
 * mixes the output's front buffer into the echo ring, advances the input, advances the output and
 * lets their handlers run. Closing a device shuts down its queue and then detaches it, which waits
 * until no tick can still hold its pointer. The clock thread and detaching both wait on changed_,
 * so whatever alters their conditions has to notify it.
 */
#include "engine/simulated_audio.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "engine/wave_buffer_queue.h"

namespace murmova {

class SimulatedDevice : public WaveDevice {
  public:
    SimulatedDevice(SimulatedAudio& owner, bool input, const WaveFormat& format,
                    WaveCallback callback, void* instance)
        : owner_(owner),
          input_(input),
          format_(format),
          queue_(callback, instance,
                 owner.mode_ == SimulatedAudio::Mode::kStepped
                     ? WaveBufferQueue::Delivery::kCaller
                     : WaveBufferQueue::Delivery::kOwnThread) {}
    ~SimulatedDevice() override { Close(); }

    WaveResult Prepare(WaveHeader* header) override { return queue_.Prepare(header); }

    // A header still queued comes back through further ticks, so the clock thread is woken to test
    // ShouldTick again, which also ticks for a draining queue.
    WaveResult Unprepare(WaveHeader* header) override {
        const WaveResult result = queue_.Unprepare(header);
        if (result == WaveResult::kStillPlaying) {
            owner_.Wake();
        }
        return result;
    }

    // Only output writes are counted, so failWriteAt ignores the input's buffers. A write chosen
    // to fail never enters the queue.
    WaveResult Queue(WaveHeader* header) override {
        if (!input_ && owner_.CountWrite() != WaveResult::kOk) {
            return WaveResult::kError;
        }
        return queue_.Add(header);
    }

    // The output has nothing to start: it advances while the input records or while its own queue
    // drains.
    WaveResult Start() override {
        if (!input_) {
            return WaveResult::kOk;
        }
        if (owner_.faults_.failStart) {
            queue_.Fail();
            return WaveResult::kError;
        }
        started_.store(true);
        paused_.store(false);
        owner_.Wake();
        return WaveResult::kOk;
    }

    // The clock goes on while the input is paused: the output plays, the input's
    // time passes unheard.
    WaveResult Pause() override {
        if (input_) {
            paused_.store(true);
        }
        return WaveResult::kOk;
    }

    WaveResult Stop() override {
        started_.store(false);
        queue_.GiveBackAll();
        return WaveResult::kOk;
    }

    // The destructor calls Close again, so a second call must do nothing. Once Detach returns, no
    // tick holds this pointer and the members can be destroyed.
    void Close() override {
        if (closed_) {
            return;
        }
        closed_ = true;
        started_.store(false);
        queue_.Shutdown();
        owner_.Detach(this);
    }

    // Stepped, this advances by one buffer without going through Tick, so ticks_ stays where it is
    // and an outage, which is measured in ticks, neither begins nor ends meanwhile.
    void Sleep(std::chrono::milliseconds) override {
        if (owner_.mode_ == SimulatedAudio::Mode::kStepped) {
            // Time passes for this device alone: the other one keeps its clock
            // for the test.
            owner_.Advance(this);
            queue_.Deliver();
        } else {
            // A tenth of real time: the clock runs ahead meanwhile.
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    WaveTiming Timing() override { return owner_.Timing(this); }

    bool IsInput() const { return input_; }
    bool Started() const { return started_.load(); }
    // Whether the input's time passes without filling a buffer.
    bool Unheard() const { return input_ && paused_.load(); }
    const WaveFormat& Format() const { return format_; }
    WaveBufferQueue& BufferQueue() { return queue_; }

  private:
    SimulatedAudio& owner_;
    const bool input_;
    const WaveFormat format_;
    WaveBufferQueue queue_;
    std::atomic<bool> started_{false};
    std::atomic<bool> paused_{false};
    bool closed_ = false;
};

SimulatedAudio::SimulatedAudio(Mode mode, Order order)
    : mode_(mode), order_(order), silence_(44100) {
    // The thread starts in the body, when every member that ClockLoop uses has been built.
    if (mode_ == Mode::kFreeRunning) {
        clock_ = std::thread([this] { ClockLoop(); });
    }
}

SimulatedAudio::~SimulatedAudio() {
    {
        std::lock_guard lock(mutex_);
        quit_ = true;
        changed_.notify_all();
    }
    if (clock_.joinable()) {
        clock_.join();
    }
}

void SimulatedAudio::SetSource(Source source) {
    source_ = std::move(source);
}
void SimulatedAudio::SetSink(Sink sink) {
    sink_ = std::move(sink);
}
void SimulatedAudio::SetFaults(const Faults& faults) {
    faults_ = faults;
}

// Delays are cut to whole frames: at 44100 Hz, 2.9 ms is 127.89 frames and becomes 127. A negative
// gain inverts the reflected sound.
std::vector<SimulatedAudio::Reflection> SimulatedAudio::SmallRoom(int sampleRate) {
    const auto at = [sampleRate](double ms) { return static_cast<int>(ms * sampleRate / 1000); };
    return {{at(2.9), 0.5f}, {at(6.7), -0.35f}, {at(11.3), 0.25f}, {at(17.9), -0.15f}};
}

void SimulatedAudio::SetAcousticPath(const AcousticPath& path) {
    path_ = path;
    hasPath_ = true;
    // Decibels of amplitude: a coupling of -20 dB gives a gain of 0.1.
    pathGain_ = static_cast<float>(std::pow(10.0, path.couplingDb / 20.0));
    SizeEcho();
}

void SimulatedAudio::SetLatency(const Latency& latency) {
    latency_ = latency;
    SizeEcho();
}

// Both setters call this, so path and latency may be set in either order; each call also drops the
// echo still pending. The ring must reach further than the latest sound written ahead of the
// input, or that sound would wrap onto frames heard earlier. With delays of 441, 4410 and 2205
// frames and a last reflection at 789, it holds 7845 + 88201 = 96046 samples.
void SimulatedAudio::SizeEcho() {
    if (!hasPath_) {
        return;
    }
    int longest = 0;
    for (const Reflection& reflection : path_.room) {
        longest = std::max(longest, reflection.delayFrames);
    }
    // Room for a second of buffer heard and a second played beyond the echo's span.
    echo_.assign(static_cast<size_t>(path_.delayFrames) + latency_.outputFrames +
                     latency_.inputFrames + longest + 2 * 44100 + 1,
                 0.0f);
}

WaveTiming SimulatedAudio::Timing(SimulatedDevice* device) {
    const bool reported = latency_.reported;
    if (device->IsInput()) {
        return {inputFrame_.load(), reported ? latency_.inputFrames : 0};
    }
    // Bytes to frames: 17640 queued bytes of 16-bit stereo are 8820 samples, or 4410 frames.
    const int64_t queued =
        device->BufferQueue().QueuedBytes() / sizeof(int16_t) / device->Format().channels;
    return {outputFrame_.load(), queued + (reported ? latency_.outputFrames : 0)};
}

int64_t SimulatedAudio::Ticks() const {
    std::lock_guard lock(mutex_);
    return ticks_;
}

int SimulatedAudio::OpenDeviceCount() const {
    std::lock_guard lock(mutex_);
    return (input_ != nullptr ? 1 : 0) + (output_ != nullptr ? 1 : 0);
}

std::unique_ptr<WaveDevice> SimulatedAudio::OpenInput(const WaveFormat& format,
                                                      WaveCallback callback, void* instance) {
    return Open(true, format, callback, instance);
}

std::unique_ptr<WaveDevice> SimulatedAudio::OpenOutput(const WaveFormat& format,
                                                       WaveCallback callback, void* instance) {
    return Open(false, format, callback, instance);
}

std::string SimulatedAudio::LastError() const {
    return lastError_;
}

std::unique_ptr<WaveDevice> SimulatedAudio::Open(bool input, const WaveFormat& format,
                                                 WaveCallback callback, void* instance) {
    // Texts without allocation: a failed open must leave no memory behind.
    const auto fail = [this](const char* why) {
        lastError_ = why;
        return nullptr;
    };
    // The faults stand for a machine without a microphone or a loudspeaker.
    if (input ? faults_.failInputOpen : faults_.failOutputOpen) {
        return fail(input ? "no input device" : "no output device");
    }
    // Advance, Echo and Timing divide by the channel count, so it must be at least 1.
    if (format.channels < 1 || format.sampleRate < 1 || callback == nullptr) {
        return fail("the sound format is not supported");
    }
    std::lock_guard lock(mutex_);
    SimulatedDevice*& slot = input ? input_ : output_;
    if (slot != nullptr) {
        return fail("the device is busy");  // one input and one output, like a single sound card
    }
    // Nothing after the construction may throw: the device's destructor closes it, and Detach
    // would then lock mutex_, which is already held here.
    try {
        auto device = std::make_unique<SimulatedDevice>(*this, input, format, callback, instance);
        if (input) {
            // No tick uses the echo without an input: a new input hears none of an old one's.
            std::fill(echo_.begin(), echo_.end(), 0.0f);
        }
        // The slot only borrows the device; the caller owns it, and Detach empties the slot when
        // it closes.
        slot = device.get();
        lastError_ = "";
        return device;
    } catch (const std::bad_alloc&) {
        return fail("out of memory");
    } catch (const std::exception&) {
        return fail("the device's thread could not be started");
    }
}

// Raising detaching_ makes ShouldTick false, so the clock thread cannot begin another tick while
// this waits for the current one. The last notification lets it go on with the other device. A
// handler that a stepped tick is running must not close a device: that tick ends only after the
// handler returns, so the wait would never end.
void SimulatedAudio::Detach(SimulatedDevice* device) {
    std::unique_lock lock(mutex_);
    ++detaching_;
    changed_.wait(lock, [this] { return !ticking_; });
    if (input_ == device) {
        input_ = nullptr;
    }
    if (output_ == device) {
        output_ = nullptr;
    }
    --detaching_;
    changed_.notify_all();
}

// The count runs on across output devices and is not reset by SetFaults. With failWriteAt at 2,
// the third write fails and the fourth succeeds again.
WaveResult SimulatedAudio::CountWrite() {
    std::lock_guard lock(mutex_);
    return writes_++ == faults_.failWriteAt ? WaveResult::kError : WaveResult::kOk;
}

// The flags tested by ShouldTick can change without mutex_. Taking it here keeps the notification
// from falling between the clock thread's test and its wait, where it would be lost.
void SimulatedAudio::Wake() {
    std::lock_guard lock(mutex_);
    changed_.notify_all();
}

// Holding mutex_ keeps both pointers valid, since a closing device must take it to empty its slot.
void SimulatedAudio::Vanish() {
    std::lock_guard lock(mutex_);
    for (SimulatedDevice* device : {input_, output_}) {
        if (device != nullptr) {
            device->BufferQueue().Fail();
        }
    }
}

void SimulatedAudio::SetMissing(bool missing) {
    missing_.store(missing);
}

// Ticks locks mutex_, so this must be called without it. An outage at 10 lasting 5 ticks covers
// the ticks begun with ticks_ at 10 to 14.
bool SimulatedAudio::Missing(const SimulatedDevice* device) const {
    const int64_t outageAt = device->IsInput() ? faults_.inputOutageAt : faults_.outputOutageAt;
    const int64_t now = Ticks();
    return missing_.load() ||
           (outageAt >= 0 && now >= outageAt && now < outageAt + faults_.outageTicks);
}

// Buffers queued on the output do not run the clock by themselves; the input must record or a
// queue must drain.
bool SimulatedAudio::ShouldTick() const {
    if (detaching_ > 0) {
        return false;
    }
    return (input_ != nullptr && input_->Started()) ||
           (input_ != nullptr && input_->BufferQueue().Draining()) ||
           (output_ != nullptr && output_->BufferQueue().Draining());
}

void SimulatedAudio::Advance(SimulatedDevice* device) {
    // Before the front is held: Vanish holds mutex_ while it waits for the front.
    const bool missing = Missing(device);
    WaveHeader* header =
        faults_.holdBuffers || device->Unheard() ? nullptr : device->BufferQueue().AcquireFront();
    const int channels = device->Format().channels;
    // A stereo buffer of 17640 bytes lasts 4410 frames. Without a buffer a tenth of a second
    // passes, also 4410 frames at 44100 Hz, which keeps both devices in step when their buffers
    // hold 100 ms.
    const int frames = header != nullptr
                           ? static_cast<int>(header->bufferLength / sizeof(int16_t)) / channels
                           : device->Format().sampleRate / 10;
    if (device->IsInput()) {
        int16_t* samples = header != nullptr ? header->data : nullptr;
        if (samples != nullptr) {
            if (source_ && !missing) {
                source_(inputFrame_, samples, frames);
            } else {
                std::fill_n(samples, frames * channels, int16_t{0});
            }
        }
        // Runs before inputFrame_ moves on, because HearEcho takes the block's first frame from
        // it, and after the source, whose samples the echo is added to.
        if (hasPath_) {
            HearEcho(missing ? nullptr : samples, frames, channels);
        }
        inputFrame_ += frames;
    } else {
        if (sink_) {
            if (header != nullptr && !missing) {
                sink_(outputFrame_, header->data, frames);
            } else {
                // Nothing queued, or no device: the loudspeaker is silent that long.
                for (int done = 0; done < frames * channels;) {
                    // Longer silence goes out in pieces: 88200 stereo frames are 176400 samples,
                    // sent as four calls at offsets 0, 22050, 44100 and 66150 frames.
                    const int n = std::min<int>(frames * channels - done, silence_.size());
                    sink_(outputFrame_ + done / channels, silence_.data(), n / channels);
                    done += n;
                }
            }
        }
        outputFrame_ += frames;
    }
    // The frame counter has already moved, so a handler that asks for Timing finds this buffer's
    // time included.
    if (header != nullptr) {
        device->BufferQueue().ReleaseFront(true, missing);
    }
}

void SimulatedAudio::Echo(SimulatedDevice* output) {
    const bool missing = Missing(output);
    WaveHeader* header = faults_.holdBuffers ? nullptr : output->BufferQueue().AcquireFront();
    if (header == nullptr) {
        return;
    }
    const int channels = output->Format().channels;
    const int frames = static_cast<int>(header->bufferLength / sizeof(int16_t)) / channels;
    const int64_t size = static_cast<int64_t>(echo_.size());
    // Where the buffer's first frame reaches the input.
    const int64_t first =
        outputFrame_ + path_.delayFrames + latency_.outputFrames + latency_.inputFrames;
    if (!missing) {
        for (int f = 0; f < frames; ++f) {
            float sum = 0.0f;
            for (int c = 0; c < channels; ++c) {
                sum += header->data[static_cast<size_t>(f) * channels + c];
            }
            // The microphone hears the mean of the channels: samples 1000 and 3000 with a gain of
            // 0.1 add 200.
            const float sound = pathGain_ * sum / static_cast<float>(channels);
            // With outputFrame_ at 44100, a path delay of 441 and latencies of 4410 and 2205, the
            // first frame is heard at input frame 51156.
            const int64_t heard = first + f;
            echo_[heard % size] += sound;
            for (const Reflection& reflection : path_.room) {
                echo_[(heard + reflection.delayFrames) % size] += reflection.gain * sound;
            }
        }
    }
    // The buffer is released without being completed, as Advance has still to play it in this
    // tick.
    output->BufferQueue().ReleaseFront(false);
}

void SimulatedAudio::HearEcho(int16_t* samples, int frames, int channels) {
    const int64_t size = static_cast<int64_t>(echo_.size());
    const int64_t first = inputFrame_;
    for (int f = 0; f < frames; ++f) {
        float& echo = echo_[(first + f) % size];
        for (int c = 0; samples != nullptr && c < channels; ++c) {
            int16_t& sample = samples[static_cast<size_t>(f) * channels + c];
            // The sum is limited to the 16-bit range: 32000 plus an echo of 2000 becomes 32767
            // instead of wrapping to a negative value.
            sample = static_cast<int16_t>(
                std::clamp(std::lrint(sample + echo), long{INT16_MIN}, long{INT16_MAX}));
        }
        echo = 0.0f;
    }
}

void SimulatedAudio::Tick() {
    SimulatedDevice* input = nullptr;
    SimulatedDevice* output = nullptr;
    {
        std::lock_guard lock(mutex_);
        // While the input records, the output takes part even with an empty queue, so that the
        // time of both goes on together. Otherwise only a draining device advances.
        const bool recording = input_ != nullptr && input_->Started();
        if (input_ != nullptr && (recording || input_->BufferQueue().Draining())) {
            input = input_;
        }
        if (output_ != nullptr && (recording || output_->BufferQueue().Draining())) {
            output = output_;
        }
        // Set under the same lock that copied the pointers, so Detach either empties the slot
        // before the copy or waits for this tick. The lock is then dropped because Missing takes
        // it again.
        ticking_ = true;
    }
    const bool stepped = mode_ == Mode::kStepped;
    // Comes before the input advances, so that sound with no delay is still heard in the same
    // tick.
    if (hasPath_ && input != nullptr && output != nullptr) {
        Echo(output);
    }
    if (input != nullptr) {
        Advance(input);
        if (stepped) {
            input->BufferQueue().Deliver();
        } else if (order_ == Order::kInputFirst) {
            input->BufferQueue().WaitIdle();
        }
    }
    if (output != nullptr) {
        Advance(output);
        if (stepped) {
            output->BufferQueue().Deliver();
        }
    }
    // The handlers must finish before the tick ends, or the clock would run ahead of the buffers
    // they queue again.
    if (!stepped) {
        for (SimulatedDevice* device : {input, output}) {
            if (device != nullptr) {
                device->BufferQueue().WaitIdle();
            }
        }
    }
    std::lock_guard lock(mutex_);
    ticking_ = false;
    ++ticks_;
    changed_.notify_all();
}

// ShouldTick is not asked here: ticks_ counts on, and outages pass, even when no device takes
// part.
void SimulatedAudio::Step(int ticks) {
    for (int i = 0; i < ticks; ++i) {
        Tick();
    }
}

void SimulatedAudio::ClockLoop() {
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return quit_ || ShouldTick(); });
        if (quit_) {
            return;
        }
        // Tick locks mutex_ itself, so it must be free here. A device that detaches in between
        // leaves a null slot, which Tick skips.
        lock.unlock();
        Tick();
        lock.lock();
    }
}

}  // namespace murmova
