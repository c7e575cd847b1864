/*
 * Plays sound files through GStreamer, with one playbin pipeline per channel name. play() starts
 * the library on first use, turns the path into a URI, finds or builds the channel's pipeline and
 * restarts it, so a new sound cuts off the previous one on its own channel while other channels
 * play on. The playing itself goes on in GStreamer's threads after play() has returned: play()
 * throws what fails at the start, and later errors reach the log through the bus handler. One
 * mutex covers the pipeline map and the state changes.
 */
#include "platform/linux/sound_gstreamer.h"

#include <gst/gst.h>

#include <map>
#include <mutex>
#include <stdexcept>

#include "support/logging.h"

namespace platform::linux_sound {

namespace {

namespace fs = std::filesystem;

spdlog::logger& log() {
  return logging::get("sound");
}

void ensure_gstreamer() {
  static std::once_flag once;
  // Kept beside the flag, so a failed start is not tried again: each later call throws the same
  // text.
  static std::string failure;
  std::call_once(once, [] {
    GError* error = nullptr;
    if (!gst_init_check(nullptr, nullptr, &error)) {
      failure = std::string("GStreamer: ") + (error ? error->message : "cannot start");
      g_clear_error(&error);
    }
  });
  if (!failure.empty()) throw std::runtime_error(failure);
}

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
  // The search resumes behind the inserted text, so a replacement that contains `from` is not
  // expanded again. `from` must not be empty, or the search would match without end.
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

class GstreamerPlayer final : public SoundPlayer {
 public:
  explicit GstreamerPlayer(std::string audio_sink) : audio_sink_(std::move(audio_sink)) {}

  // Pipelines stay for the life of the process: detached threads may play until it ends.
  ~GstreamerPlayer() override = default;

  void play(const fs::path& file, const std::string& channel) override {
    ensure_gstreamer();
    GError* error = nullptr;
    gchar* uri = gst_filename_to_uri(fs::absolute(file).c_str(), &error);
    if (uri == nullptr) {
      const std::string text = error ? error->message : file.string();
      g_clear_error(&error);
      throw std::runtime_error(text);
    }
    std::lock_guard<std::mutex> lock(mutex_);
    GstElement* pipeline = pipeline_for(channel);
    // Back to NULL first: this stops a sound still playing on the channel and lets the next
    // one start from its beginning.
    gst_element_set_state(pipeline, GST_STATE_NULL);
    g_object_set(pipeline, "uri", uri, nullptr);
    g_free(uri);
    // PLAYING is usually reached asynchronously, so only an immediate refusal shows here.
    if (gst_element_set_state(pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
      gst_element_set_state(pipeline, GST_STATE_NULL);
      throw std::runtime_error("GStreamer cannot play " + file.string());
    }
  }

 private:
  GstElement* pipeline_for(const std::string& channel) {
    if (auto found = pipelines_.find(channel); found != pipelines_.end()) return found->second;
    GstElement* pipeline = gst_element_factory_make("playbin", nullptr);
    if (pipeline == nullptr) throw std::runtime_error("GStreamer has no playbin element");
    // Sounds only: no video or subtitle branches.
    g_object_set(pipeline, "flags", 0x2 /* GST_PLAY_FLAG_AUDIO */, nullptr);
    // With "filesink location={channel}.raw" and the channel "alert" this gives "filesink
    // location=alert.raw".
    const std::string sink_text =
        audio_sink_.empty() ? "autoaudiosink" : replace_all(audio_sink_, "{channel}", channel);
    GError* error = nullptr;
    // TRUE puts ghost pads on the bin for its unlinked pads; playbin links to the sink through
    // them.
    GstElement* sink = gst_parse_bin_from_description(sink_text.c_str(), TRUE, &error);
    if (sink == nullptr) {
      const std::string text = error ? error->message : sink_text;
      g_clear_error(&error);
      gst_object_unref(pipeline);
      throw std::runtime_error("GStreamer audio output: " + text);
    }
    g_object_set(pipeline, "audio-sink", sink, nullptr);
    // Failures surface on the pipeline's bus from its streaming threads, long after play()
    // returned: they are logged there.
    GstBus* bus = gst_element_get_bus(pipeline);
    gst_bus_set_sync_handler(bus, &GstreamerPlayer::on_message, nullptr, nullptr);
    gst_object_unref(bus);
    // Stored only once fully set up: after a failure there is no entry, and the next play() on the
    // channel tries again.
    pipelines_.emplace(channel, pipeline);
    return pipeline;
  }

  static GstBusSyncReply on_message(GstBus*, GstMessage* message, gpointer) {
    if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
      GError* error = nullptr;
      gst_message_parse_error(message, &error, nullptr);
      log().warn("notify sound failed: {}", error ? error->message : "GStreamer error");
      g_clear_error(&error);
    }
    // Nothing reads this bus, so a message passed on would only pile up in its queue.
    return GST_BUS_DROP;
  }

  const std::string audio_sink_;
  std::mutex mutex_;
  std::map<std::string, GstElement*> pipelines_;
};

}  // namespace

std::unique_ptr<SoundPlayer> make_gstreamer_player(const std::string& audio_sink) {
  return std::make_unique<GstreamerPlayer>(audio_sink);
}

}  // namespace platform::linux_sound

namespace platform {

template <>
SoundPlayer& make_default<SoundPlayer>() {
  static SoundPlayer* instance = linux_sound::make_gstreamer_player().release();
  return *instance;
}

}  // namespace platform
