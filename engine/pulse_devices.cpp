#include "engine/pulse_devices.h"

#include <poll.h>
#include <pulse/pulseaudio.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "engine/wave_buffer_queue.h"

namespace murmova {

namespace {

// How long opening waits for the server to accept a stream.
constexpr std::chrono::seconds kOpenTimeout{3};
// The pace of a missing device: one block.
constexpr pa_usec_t kTickUsec = 100000;
// Reconnection is tried every this many ticks: about once a second.
constexpr int kTicksPerRetry = 10;
// A ready stream that moves none of the data it should for this long has lost
// its device.
constexpr pa_usec_t kStallUsec = 2000000;
// The main loop wakes at most this often: a server running at a short period
// sends a few milliseconds of sound at a time, which then wait in the socket.
constexpr std::chrono::milliseconds kWakeInterval{50};
// How long after its expected end a recorded block's last piece is waited for.
constexpr std::chrono::milliseconds kLastPieceSlack{5};

bool Dead(pa_context_state_t state) {
    return state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED;
}
bool Dead(pa_stream_state_t state) {
    return state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED;
}
bool Idle(const WaveHeader* header) {
    return (header->flags.load() & kWaveHeaderIdle) != 0;
}

class PulseDevice : public WaveDevice {
  public:
    PulseDevice(bool input, const WaveFormat& format, WaveCallback callback, void* instance)
        : input_(input),
          format_(format),
          blockBytes_(format.BufferBytes(format.sampleRate / 10)),
          queue_(callback, instance, WaveBufferQueue::Delivery::kCaller) {}

    ~PulseDevice() override { Close(); }

    // Connects and waits until the stream runs. On failure, error says why and
    // noServer whether no server answered the connection at all.
    bool Open(std::string& error, bool& noServer) {
        mainloop_ = pa_mainloop_new();
        if (mainloop_ == nullptr) {
            error = "the sound server's client library could not start";
            return false;
        }
        pa_mainloop_set_poll_func(mainloop_, &PulseDevice::Poll, this);
        {
            std::lock_guard lock(loopLock_);
            pa_mainloop_api* api = pa_mainloop_get_api(mainloop_);
            timer_ = api->time_new(api, nullptr, &PulseDevice::OnTimer, this);
            corkTimer_ = api->time_new(api, nullptr, &PulseDevice::OnCorkTimer, this);
            api->time_restart(corkTimer_, nullptr);
            ArmTimer();
            Connect();
        }
        loop_ = std::thread([this] { Run(); });

        std::unique_lock lock(openMutex_);
        const bool answered =
            openChanged_.wait_for(lock, kOpenTimeout, [this] { return openState_ != kOpening; });
        if (!answered) {
            error = "the sound server does not answer";
        } else if (openState_ == kOpenFailed) {
            error = openError_;
            noServer = noServer_;
        }
        const bool opened = openState_ == kOpen;
        openState_ = kOpenOver;
        return opened;
    }

    WaveResult Prepare(WaveHeader* header) override { return queue_.Prepare(header); }
    WaveResult Unprepare(WaveHeader* header) override { return queue_.Unprepare(header); }

    WaveResult Queue(WaveHeader* header) override {
        const WaveResult result = queue_.Add(header);
        if (result == WaveResult::kOk && !input_) {
            std::lock_guard lock(loopLock_);
            const bool sound = !Idle(header);
            if (sound) {
                queue_.SkipIdle();  // sound goes ahead of the idle silence held back
            }
            Write();
            PublishTiming();
            if (sound) {
                WakeNow();  // what was written goes to the server now
            }
        }
        return result;
    }

    // Idle buffers are held back unwritten (see Write): giving them back lets the
    // engine fill them with sound at once, on the main loop's thread, woken for it.
    void SkipIdle() override {
        if (!input_) {
            std::lock_guard lock(loopLock_);
            queue_.SkipIdle();
            WakeNow();
        }
    }

    WaveResult Start() override {
        std::lock_guard lock(loopLock_);
        started_ = true;
        WatchStall();
        FollowListening();
        return WaveResult::kOk;
    }

    WaveResult Pause() override {
        std::lock_guard lock(loopLock_);
        if (input_) {
            started_ = false;
            filling_ = nullptr;
            FollowListening();
        }
        return WaveResult::kOk;
    }

    WaveResult Stop() override {
        {
            std::lock_guard lock(loopLock_);
            started_ = false;
            filling_ = nullptr;
        }
        queue_.GiveBackAll();
        return WaveResult::kOk;
    }

    void Close() override {
        if (mainloop_ != nullptr) {
            {
                std::lock_guard lock(loopLock_);
                DropStream();
                DropContext();
                for (pa_time_event** timer : {&timer_, &corkTimer_}) {
                    if (*timer != nullptr) {
                        pa_mainloop_get_api(mainloop_)->time_free(*timer);
                        *timer = nullptr;
                    }
                }
                quit_ = true;
                WakeNow();
            }
            if (loop_.joinable()) {
                loop_.join();
            }
            pa_mainloop_free(mainloop_);
            mainloop_ = nullptr;
        }
        queue_.Shutdown();
    }

    // From what the main loop published last: never waits for its lock.
    WaveTiming Timing() override {
        const int64_t now = SteadyMicroseconds();
        const int64_t frameBytes = format_.BufferBytes(1);
        int64_t bytes = publishedBytes_.load(std::memory_order_acquire);
        int64_t since = 0;
        if (input_) {
            since = now - publishedRead_.load(std::memory_order_acquire);
            // A wake that completed several buffers hands them over one after
            // the other: those after the one being handled were heard after it.
            bytes += static_cast<int64_t>(queue_.PendingCompletionBytes());
        } else {
            // The idle buffers held back never sound before it.
            bytes += static_cast<int64_t>(queue_.QueuedSoundBytes());
        }
        return {MicrosecondsToFrames(now, format_.sampleRate),
                bytes / frameBytes + MicrosecondsToFrames(since, format_.sampleRate)};
    }

    void Sleep(std::chrono::milliseconds duration) override {
        std::this_thread::sleep_for(duration);
    }

  private:
    enum OpenState { kOpening, kOpen, kOpenFailed, kOpenOver };

    // The main loop's thread: runs the loop under loopLock_, which Poll releases
    // while it waits.
    void Run() {
        std::unique_lock lock(loopLock_);
        while (!quit_ && pa_mainloop_iterate(mainloop_, 1, nullptr) >= 0) {
            // The client library reads one packet from the socket per iteration: a
            // server that sends more pieces than the loop wakes would otherwise fall
            // further and further behind (PipeWire's sends one per graph period),
            // answer its requests for data late and keep the stream starved after
            // an underrun.
            while (!quit_ && pa_mainloop_iterate(mainloop_, 0, nullptr) > 0) {
            }
            PublishTiming();
            // The handlers run on this thread, which is awake anyway, and without
            // the lock: a handler queues its buffer again, and may wait for the
            // other device's lock (a new phrase skips the output's idle buffers).
            lock.unlock();
            queue_.Deliver();
            lock.lock();
        }
    }

    // Sleeps before polling until the wake is worth it (see NextWake), unless
    // woken at once (WakeNow). Run's draining calls with timeout 0 never wait
    // and are no wakes.
    static int Poll(struct pollfd* fds, unsigned long count, int timeout, void* self) {
        auto* device = static_cast<PulseDevice*>(self);
        std::unique_lock lock(device->loopLock_, std::adopt_lock);
        const bool wake = timeout != 0;
        if (wake) {
            const auto until = device->NextWake();
            if (std::chrono::steady_clock::now() < until) {
                device->hurried_.wait_until(lock, until, [device] { return device->hurry_; });
            }
        }
        device->hurry_ = false;
        lock.unlock();
        const int result = poll(fds, count, timeout);
        if (wake) {
            device->lastWake_ = std::chrono::steady_clock::now();
        }
        lock.lock();
        lock.release();
        return result;
    }

    // A server sends many small pieces where its own period is short (PulseAudio
    // here sends a recording in pieces of about 2 ms, PipeWire asks for playback
    // once per graph period), and each wake of the thread costs far more than
    // the copying. So the output wakes at most every kWakeInterval, and a
    // recording input when the block it fills should be complete: its missing
    // bytes' time after the last bytes read, and a little more for the last
    // piece to arrive. A server that sends whole blocks is then read once per
    // block, and so is one that trickles.
    std::chrono::steady_clock::time_point NextWake() const {
        if (!input_) {
            return lastWake_ + kWakeInterval;
        }
        if (!streaming_ || !started_) {
            return {};
        }
        const size_t missing = blockBytes_ - (filling_ != nullptr ? filled_ : 0);
        const int64_t missingUsec =
            static_cast<int64_t>(missing) * 1000000 / format_.BufferBytes(format_.sampleRate);
        return std::chrono::steady_clock::time_point(
                   std::chrono::microseconds(lastRead_ + missingUsec)) +
               kLastPieceSlack;
    }

    // Wakes the main loop from its wait before poll or in poll (under loopLock_):
    // what was just asked of the server or the loop happens now.
    void WakeNow() {
        hurry_ = true;
        hurried_.notify_one();
        pa_mainloop_wakeup(mainloop_);
    }

    // Everything below runs on the main loop's thread or under loopLock_.

    void Connect() {
        context_ = pa_context_new(pa_mainloop_get_api(mainloop_), "Murmova");
        if (context_ == nullptr) {
            return;
        }
        pa_context_set_state_callback(context_, &PulseDevice::OnContextState, this);
        if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
            FailOpening(pa_context_errno(context_), true);
            DropContext();
        }
    }

    void CreateStream() {
        const pa_sample_spec spec{PA_SAMPLE_S16LE, static_cast<uint32_t>(format_.sampleRate),
                                  static_cast<uint8_t>(format_.channels)};
        stream_ =
            pa_stream_new(context_, input_ ? "Murmova input" : "Murmova output", &spec, nullptr);
        if (stream_ == nullptr) {
            FailOpening(pa_context_errno(context_), false);
            return;
        }
        pa_stream_set_state_callback(stream_, &PulseDevice::OnStreamState, this);
        pa_buffer_attr attr;
        attr.maxlength = static_cast<uint32_t>(-1);
        attr.prebuf = static_cast<uint32_t>(-1);
        attr.fragsize = static_cast<uint32_t>(-1);
        attr.tlength = static_cast<uint32_t>(-1);
        attr.minreq = static_cast<uint32_t>(-1);
        int result;
        if (input_) {
            attr.fragsize = blockBytes_;
            pa_stream_set_read_callback(stream_, &PulseDevice::OnReadable, this);
            // Corked until it records: a paused input that reconnects stays paused.
            const auto flags = static_cast<pa_stream_flags_t>(
                PA_STREAM_ADJUST_LATENCY | (started_ ? 0 : PA_STREAM_START_CORKED));
            result = pa_stream_connect_record(stream_, nullptr, &attr, flags);
        } else {
            // About 0.3 s ahead, asked for a block at a time: the server's own
            // period stays long (a tlength of two blocks would shorten it to
            // 0.5 ms). Playing starts once the target length is written, which
            // for a new phrase takes milliseconds: its first blocks are refilled
            // into the held buffers at once. A prebuf of one block instead made
            // PipeWire's pulse server shorten its period until the output
            // underran on a busy machine.
            attr.tlength = 3 * blockBytes_;
            attr.minreq = blockBytes_;
            pa_stream_set_write_callback(stream_, &PulseDevice::OnWritable, this);
            pa_stream_set_underflow_callback(stream_, &PulseDevice::OnUnderflow, this);
            corked_ = true;
            result = pa_stream_connect_playback(
                stream_, nullptr, &attr,
                static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_START_CORKED),
                nullptr, nullptr);
        }
        if (result < 0) {
            FailOpening(pa_context_errno(context_), false);
            DropStream();
        }
    }

    // The playback stream is corked while nothing plays: from its connection and
    // from the moment it ran dry with nothing but idle silence to write, until
    // sound is written again. corked_ tells that a stream moving no data is
    // meant to be quiet, not stalled.
    void SetCorked(bool corked) {
        corked_ = corked;
        if (pa_operation* operation = pa_stream_cork(stream_, corked ? 1 : 0, nullptr, nullptr)) {
            pa_operation_unref(operation);
        }
    }

    // Not every server reports the underflow (PipeWire's pulse server did not
    // here): the stream is corked anyway once everything written has played,
    // which takes the target length and the server's own latency at most. Flushing
    // drops what might still be queued, so that it never plays before new sound.
    static constexpr pa_usec_t kCorkDelayUsec = 3 * kTickUsec + 500000;

    void ArmCorkTimer(bool armed) {
        if (armed == corkTimerArmed_) {
            return;
        }
        corkTimerArmed_ = armed;
        pa_mainloop_api* api = pa_mainloop_get_api(mainloop_);
        if (!armed) {
            api->time_restart(corkTimer_, nullptr);
            return;
        }
        struct timeval when;
        pa_gettimeofday(&when);
        api->time_restart(corkTimer_, pa_timeval_add(&when, kCorkDelayUsec));
    }

    static void OnCorkTimer(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* self) {
        auto* device = static_cast<PulseDevice*>(self);
        device->corkTimerArmed_ = false;
        device->CorkWhenIdle();
        if (device->corked_ && device->stream_ != nullptr) {
            if (pa_operation* operation = pa_stream_flush(device->stream_, nullptr, nullptr)) {
                pa_operation_unref(operation);
            }
        }
    }

    void CorkWhenIdle() {
        if (corked_ || !streaming_) {
            return;
        }
        WaveHeader* header = queue_.AcquireFront();
        const bool idle = header != nullptr && header != filling_ && Idle(header);
        if (header != nullptr) {
            queue_.ReleaseFront(false);
        }
        if (idle) {
            SetCorked(true);
        }
    }

    // The input's stream is corked while it does not record, so that the desktop
    // shows the microphone unused; a corked input moves no data and the data-flow
    // watch expects none (ShouldMoveData).
    void FollowListening() {
        if (!input_ || !streaming_ || (pa_stream_is_corked(stream_) == 1) != started_) {
            return;
        }
        if (pa_operation* operation = pa_stream_cork(stream_, started_ ? 0 : 1, nullptr, nullptr)) {
            pa_operation_unref(operation);
        }
        WakeNow();
    }

    void DropStream() {
        streaming_ = false;
        watching_ = false;
        filling_ = nullptr;
        DropTiming();
        if (stream_ == nullptr) {
            return;
        }
        pa_stream_set_state_callback(stream_, nullptr, nullptr);
        pa_stream_set_read_callback(stream_, nullptr, nullptr);
        pa_stream_set_write_callback(stream_, nullptr, nullptr);
        pa_stream_set_underflow_callback(stream_, nullptr, nullptr);
        if (!Dead(pa_stream_get_state(stream_))) {
            pa_stream_disconnect(stream_);
        }
        pa_stream_unref(stream_);
        stream_ = nullptr;
    }

    void DropContext() {
        if (context_ == nullptr) {
            return;
        }
        pa_context_set_state_callback(context_, nullptr, nullptr);
        if (!Dead(pa_context_get_state(context_))) {
            pa_context_disconnect(context_);
        }
        pa_context_unref(context_);
        context_ = nullptr;
    }

    // While opening, the first failure ends the wait.
    void FailOpening(int code, bool noServer) {
        std::lock_guard lock(openMutex_);
        if (openState_ != kOpening) {
            return;
        }
        if (noServer) {
            openError_ = std::string("no sound server is running (") + pa_strerror(code) + ")";
        } else {
            openError_ = std::string("the sound server refused the ") +
                         (input_ ? "input" : "output") + " stream (" + pa_strerror(code) + ")";
        }
        noServer_ = noServer;
        openState_ = kOpenFailed;
        openChanged_.notify_all();
    }

    void Opened() {
        std::lock_guard lock(openMutex_);
        if (openState_ == kOpening) {
            openState_ = kOpen;
            openChanged_.notify_all();
        }
    }

    static void OnContextState(pa_context* context, void* self) {
        auto* device = static_cast<PulseDevice*>(self);
        const pa_context_state_t state = pa_context_get_state(context);
        if (state == PA_CONTEXT_READY && device->stream_ == nullptr) {
            device->CreateStream();
        } else if (Dead(state)) {
            device->streaming_ = false;
            device->watching_ = false;
            device->ArmTimer();
            device->FailOpening(pa_context_errno(context), true);
        }
    }

    static void OnStreamState(pa_stream* stream, void* self) {
        auto* device = static_cast<PulseDevice*>(self);
        const pa_stream_state_t state = pa_stream_get_state(stream);
        if (state == PA_STREAM_READY) {
            device->streaming_ = true;
            device->filling_ = nullptr;
            device->WatchNewStream();
            device->FollowListening();
            device->Opened();
            if (!device->input_) {
                // The idle buffers held come back once, not marked missing: so
                // the engine learns that the output is there (again).
                device->queue_.SkipIdle();
            }
            device->Write();
            device->WatchStall();
        } else if (Dead(state)) {
            device->streaming_ = false;
            device->watching_ = false;
            device->filling_ = nullptr;
            device->ArmTimer();
            device->FailOpening(pa_context_errno(device->context_), false);
        }
    }

    static void OnReadable(pa_stream*, size_t, void* self) {
        static_cast<PulseDevice*>(self)->Read();
    }
    static void OnWritable(pa_stream*, size_t, void* self) {
        static_cast<PulseDevice*>(self)->Write();
    }
    static void OnUnderflow(pa_stream*, void* self) {
        static_cast<PulseDevice*>(self)->CorkWhenIdle();
    }

    static void OnTimer(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* self) {
        static_cast<PulseDevice*>(self)->Tick();
    }

    void ArmTimer() { ArmTimerAt(Now() + kTickUsec); }

    void ArmTimerAt(pa_usec_t when) {
        struct timeval at;
        pa_mainloop_get_api(mainloop_)->time_restart(timer_, pa_timeval_store(&at, when));
    }

    static pa_usec_t Now() {
        struct timeval now;
        return pa_timeval_load(pa_gettimeofday(&now));
    }

    // Every 100 ms while the stream does not run: a missing device moves one
    // buffer and now and then reconnects. While it runs, the timer only watches
    // the data flow, and only while data should move (see WatchStall): the thread
    // sleeps until the server sends or asks. Losing the stream arms the ticks again.
    void Tick() {
        if (streaming_) {
            retryTicks_ = 0;
            WatchDataFlow();
            return;
        }
        ArmTimer();
        if (WaveHeader* header = (input_ && !started_) ? nullptr : queue_.AcquireFront()) {
            if (input_) {
                std::memset(header->data, 0, header->bufferLength);
            }
            queue_.ReleaseFront(true, true);
        }
        filling_ = nullptr;
        if (++retryTicks_ < kTicksPerRetry) {
            return;
        }
        retryTicks_ = 0;
        if (context_ == nullptr || Dead(pa_context_get_state(context_))) {
            DropStream();
            DropContext();
            Connect();
        } else if (pa_context_get_state(context_) == PA_CONTEXT_READY &&
                   (stream_ == nullptr || Dead(pa_stream_get_state(stream_)))) {
            DropStream();
            CreateStream();
        }
    }

    // Moves what the server sent into the front buffers; a hole reads as silence.
    void Read() {
        while (stream_ != nullptr) {
            const void* data = nullptr;
            size_t bytes = 0;
            if (pa_stream_peek(stream_, &data, &bytes) < 0 || bytes == 0) {
                return;
            }
            if (data != nullptr) {
                DataMoved(bytes);
            }
            if (started_) {
                Fill(static_cast<const uint8_t*>(data), bytes);
            }
            streamBytes_ += static_cast<int64_t>(bytes);
            lastRead_ = SteadyMicroseconds();
            pa_stream_drop(stream_);
        }
    }

    void Fill(const uint8_t* data, size_t bytes) {
        size_t consumed = 0;
        while (bytes > 0) {
            WaveHeader* header = queue_.AcquireFront();
            if (header == nullptr) {
                filling_ = nullptr;  // no buffer queued: what was heard is lost
                return;
            }
            if (header != filling_) {
                filling_ = header;
                filled_ = 0;
            }
            const size_t n = std::min<size_t>(bytes, header->bufferLength - filled_);
            auto* target = reinterpret_cast<uint8_t*>(header->data) + filled_;
            if (data != nullptr) {
                std::memcpy(target, data, n);
                data += n;
            } else {
                std::memset(target, 0, n);
            }
            bytes -= n;
            filled_ += n;
            const bool full = filled_ == header->bufferLength;
            if (full) {
                filling_ = nullptr;
                // Read sees the stream's bytes counted only after the whole piece.
                blockEnd_ = streamBytes_ + static_cast<int64_t>(consumed + n);
            }
            consumed += n;
            queue_.ReleaseFront(full);
        }
    }

    // Writes queued buffers as far as the server takes them; the server copies.
    // An idle buffer at the front is held back: nothing goes to the server while
    // nothing plays, and a new phrase (which skips it) is not queued behind it.
    void Write() {
        if (input_ || !streaming_) {
            return;
        }
        size_t writable = pa_stream_writable_size(stream_);
        while (writable != static_cast<size_t>(-1) && writable > 0) {
            WaveHeader* header = queue_.AcquireFront();
            if (header == nullptr) {
                filling_ = nullptr;
                return;
            }
            if (header != filling_) {
                if (Idle(header)) {
                    queue_.ReleaseFront(false);
                    ArmCorkTimer(!corked_);
                    return;
                }
                filling_ = header;
                filled_ = 0;
            }
            const size_t n = std::min<size_t>(writable, header->bufferLength - filled_);
            if (pa_stream_write(stream_, reinterpret_cast<uint8_t*>(header->data) + filled_, n,
                                nullptr, 0, PA_SEEK_RELATIVE) < 0) {
                queue_.ReleaseFront(false);
                return;
            }
            if (corked_) {
                SetCorked(false);
            }
            ArmCorkTimer(false);
            WatchStall();
            writable -= n;
            filled_ += n;
            const bool full = filled_ == header->bufferLength;
            if (full) {
                filling_ = nullptr;
            }
            // Written into a stream that has not yet shown that it plays.
            queue_.ReleaseFront(full, unproven_);
            DataMoved(n);
        }
    }

    // ---- The latency, from what the client library knows without asking the
    // server: asking (pa_stream_update_timing_info) made a PipeWire server's
    // output starve in every measurement here, and its answers told little (a
    // sink latency under 1 ms, timestamps up to a second old). The main loop
    // publishes it after every iteration, and Timing reads it without waiting
    // for loopLock_.

    // A new stream counts its bytes from 0.
    void DropTiming() {
        streamBytes_ = 0;
        blockEnd_ = 0;
    }

    // Publishes for Timing. Output: what the server holds (its target less what
    // it has asked for) less what of the queue's front buffer is written, so that
    // with the queue it is what sounds before a buffer queued now. Input: what
    // was read after the last full buffer, and when the last bytes were read.
    void PublishTiming() {
        int64_t bytes = 0;
        if (input_) {
            bytes = streamBytes_ - blockEnd_;
            publishedRead_.store(lastRead_, std::memory_order_release);
        } else {
            if (streaming_) {
                const pa_buffer_attr* attr = pa_stream_get_buffer_attr(stream_);
                const size_t asked = pa_stream_writable_size(stream_);
                if (attr != nullptr && asked != static_cast<size_t>(-1) && asked < attr->tlength) {
                    bytes = static_cast<int64_t>(attr->tlength - asked);
                }
            }
            bytes -= filling_ != nullptr ? static_cast<int64_t>(filled_) : 0;
        }
        publishedBytes_.store(bytes, std::memory_order_release);
    }

    // Input: bytes read from the stream, those up to the end of the last full
    // buffer, and when the last bytes were read (µs of the steady clock).
    int64_t streamBytes_ = 0;
    int64_t blockEnd_ = 0;
    int64_t lastRead_ = 0;
    // What PublishTiming found, for any thread.
    std::atomic<int64_t> publishedBytes_{0};
    std::atomic<int64_t> publishedRead_{0};

    // The data-flow watch. A ready stream is not always a working one: when
    // PipeWire's session manager restarts, every link is lost, yet the streams
    // stay ready and no data moves; a frozen server neither sends nor takes any.
    // So a stream that moves none of the data it should for kStallUsec is taken
    // for a missing device: it is dropped, the buffers move at the device's pace
    // marked kWaveHeaderNoDevice, and reconnection is tried until a stream moves
    // data again.
    //
    // Which data a stream should move: an input that records, all the server
    // sends; an output, the sound queued for it, unless it is corked. A corked
    // output, or one with only idle silence queued, moves nothing on purpose and
    // never counts as stalled. The watch needs no regular tick: while data should
    // move, the timer is set to kStallUsec after data last moved, and when it
    // fires it either finds that data moved since (and is set again) or that the
    // stream stalled; while no data should move it rests, so a quiet program does
    // not wake for it. Runs on the main loop's thread or under loopLock_ and only
    // counts: nothing here allocates or waits.

    // Counts what a stream read or wrote. A stream that replaced a stalled one is
    // unproven until data moves: an input until it hears anything, an output until
    // the server has taken more than its buffer holds, so played some.
    void DataMoved(size_t bytes) {
        lastMoved_ = Now();
        movedBytes_ += bytes;
        if (input_ || movedBytes_ > serverBufferBytes_) {
            unproven_ = false;
        }
    }

    void WatchNewStream() {
        watching_ = false;
        movedBytes_ = 0;
        const pa_buffer_attr* attr = pa_stream_get_buffer_attr(stream_);
        serverBufferBytes_ = attr != nullptr ? attr->tlength : 0;
    }

    bool ShouldMoveData() {
        if (input_) {
            return started_;
        }
        if (corked_) {
            return false;
        }
        const WaveHeader* front = queue_.AcquireFront();
        if (front == nullptr) {
            return false;
        }
        queue_.ReleaseFront(false);
        return !Idle(front);
    }

    // Where data becomes due: starts the watch, counting from now. The main loop
    // is woken, as it may wait in poll with no timer set.
    void WatchStall() {
        if (watching_ || !streaming_ || !ShouldMoveData()) {
            return;
        }
        watching_ = true;
        lastMoved_ = Now();
        ArmTimerAt(lastMoved_ + kStallUsec);
        pa_mainloop_wakeup(mainloop_);
    }

    void WatchDataFlow() {
        watching_ = false;
        if (!ShouldMoveData()) {
            return;
        }
        if (Now() - lastMoved_ < kStallUsec) {
            watching_ = true;
            ArmTimerAt(lastMoved_ + kStallUsec);
            return;
        }
        DropStream();
        unproven_ = true;
        ArmTimer();
    }

    const bool input_;
    const WaveFormat format_;
    const uint32_t blockBytes_;
    WaveBufferQueue queue_;

    pa_mainloop* mainloop_ = nullptr;
    std::thread loop_;
    std::mutex loopLock_;
    // Main loop thread only.
    std::chrono::steady_clock::time_point lastWake_;
    // WakeNow was called: the main loop's next wait is not held back (loopLock_).
    bool hurry_ = false;
    std::condition_variable hurried_;
    // Guarded by loopLock_.
    bool quit_ = false;
    pa_context* context_ = nullptr;
    pa_stream* stream_ = nullptr;
    pa_time_event* timer_ = nullptr;
    // Output: corks the stream once what was written has surely played out.
    pa_time_event* corkTimer_ = nullptr;
    bool corkTimerArmed_ = false;
    bool streaming_ = false;
    // Output: the stream is corked (see SetCorked).
    bool corked_ = false;
    bool started_ = false;
    int retryTicks_ = 0;
    // The data-flow watch: whether the timer watches the running stream, when data
    // last moved (µs of pa_gettimeofday), how much the stream moved since it
    // became ready, how much the server's buffer holds, and whether the stream
    // replaced a stalled one and has not moved data yet.
    bool watching_ = false;
    pa_usec_t lastMoved_ = 0;
    size_t movedBytes_ = 0;
    size_t serverBufferBytes_ = 0;
    bool unproven_ = false;
    // The front buffer being filled or written, and how many of its bytes are.
    const WaveHeader* filling_ = nullptr;
    size_t filled_ = 0;

    std::mutex openMutex_;
    std::condition_variable openChanged_;
    OpenState openState_ = kOpening;
    std::string openError_;
    bool noServer_ = false;
};

}  // namespace

std::unique_ptr<WaveDevice> PulseDevices::Open(bool input, const WaveFormat& format,
                                               WaveCallback callback, void* instance) {
    lastError_.clear();
    noServer_ = false;
    try {
        auto device = std::make_unique<PulseDevice>(input, format, callback, instance);
        if (device->Open(lastError_, noServer_)) {
            return device;
        }
    } catch (const std::exception&) {
        lastError_ = "out of memory";
    }
    return nullptr;
}

std::unique_ptr<WaveDevice> PulseDevices::OpenInput(const WaveFormat& format, WaveCallback callback,
                                                    void* instance) {
    return Open(true, format, callback, instance);
}

std::unique_ptr<WaveDevice> PulseDevices::OpenOutput(const WaveFormat& format,
                                                     WaveCallback callback, void* instance) {
    return Open(false, format, callback, instance);
}

}  // namespace murmova
