// Linux: the panel's tokens in the Secret Service (libsecret), one item per name in the default
// collection. The keyring is only used when it is reachable and already unlocked: this code never
// unlocks, never creates a collection and never lets the keyring show a prompt. Otherwise the
// tokens stay in memory for the run (one warning), and nothing is written anywhere in the clear.
#include <sys/stat.h>

#include <map>
#include <mutex>

#include <libsecret/secret.h>

#include "platform/secret_store.h"
#include "support/logging.h"

namespace platform {

namespace {

// A keyring that does not answer within this time counts as unavailable.
constexpr guint kCallTimeoutMs = 3000;
// Extra time for cancelled operations to report back before they are abandoned.
constexpr guint kCancelGraceMs = 2000;

const SecretSchema* token_schema() {
  static const SecretSchema* schema = [] {
    auto* made = new SecretSchema{};
    made->name = "org.korvan.TavroVeltrin.Token";
    made->flags = SECRET_SCHEMA_NONE;
    made->attributes[0] = {"name", SECRET_SCHEMA_ATTRIBUTE_STRING};
    return made;
  }();
  return schema;
}

// A SecretService whose prompts always fail at once. libsecret asks the service object to show
// a prompt whenever the keyring answers with one (unlock, create, confirm); refusing here means
// no code path can put a dialog on screen or wait on a user.
struct QuietService {
  SecretService parent;
};
struct QuietServiceClass {
  SecretServiceClass parent_class;
};

constexpr const char* kPromptRefused = "the keyring asked for a prompt, which is never shown";

GVariant* refuse_prompt_sync(SecretService*, SecretPrompt*, GCancellable*, const GVariantType*,
                             GError** error) {
  g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED, kPromptRefused);
  return nullptr;
}

void refuse_prompt_async(SecretService* self, SecretPrompt*, const GVariantType*,
                         GCancellable* cancellable, GAsyncReadyCallback callback,
                         gpointer user_data) {
  GTask* task = g_task_new(self, cancellable, callback, user_data);
  g_task_return_new_error(task, G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED, "%s", kPromptRefused);
  g_object_unref(task);
}

GVariant* refuse_prompt_finish(SecretService*, GAsyncResult* result, GError** error) {
  return static_cast<GVariant*>(g_task_propagate_pointer(G_TASK(result), error));
}

void quiet_service_class_init(gpointer klass, gpointer) {
  auto* service_class = static_cast<SecretServiceClass*>(klass);
  service_class->prompt_sync = refuse_prompt_sync;
  service_class->prompt_async = refuse_prompt_async;
  service_class->prompt_finish = refuse_prompt_finish;
}

GType quiet_service_type() {
  static const GType type = g_type_register_static_simple(
      SECRET_TYPE_SERVICE, "KorvanQuietSecretService", sizeof(QuietServiceClass),
      quiet_service_class_init, sizeof(QuietService), nullptr, static_cast<GTypeFlags>(0));
  return type;
}

// Only a bus that is already configured counts: GIO would otherwise try to autolaunch one
// through the X display.
bool session_bus_configured() {
  const char* address = g_getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address != nullptr && *address != '\0') return true;
  const char* runtime = g_getenv("XDG_RUNTIME_DIR");
  if (runtime == nullptr || *runtime == '\0') return false;
  const std::string socket_path = std::string(runtime) + "/bus";
  struct stat info {};
  return stat(socket_path.c_str(), &info) == 0 && S_ISSOCK(info.st_mode);
}

// Makes `context` the calling thread's default while alive, so async results come back to it.
class ThreadDefault {
 public:
  explicit ThreadDefault(GMainContext* context) : context_(context) {
    g_main_context_push_thread_default(context_);
    // Deliver property changes queued since the last call (a collection that got locked).
    while (g_main_context_iteration(context_, FALSE)) {
    }
  }
  ~ThreadDefault() { g_main_context_pop_thread_default(context_); }
  ThreadDefault(const ThreadDefault&) = delete;
  ThreadDefault& operator=(const ThreadDefault&) = delete;

 private:
  GMainContext* context_;
};

struct Completion {
  GAsyncResult* result = nullptr;
};

void on_completed(GObject*, GAsyncResult* result, gpointer data) {
  static_cast<Completion*>(data)->result = G_ASYNC_RESULT(g_object_ref(result));
}

// One public call's worth of keyring steps under one deadline. At the deadline the cancellable
// fires, which ends any pending D-Bus call; the grace timer guards against a step that ignores it.
class Call {
 public:
  explicit Call(GMainContext* context) : context_(context), cancellable_(g_cancellable_new()) {
    deadline_ = attach_timer(kCallTimeoutMs, &Call::on_deadline);
    give_up_ = attach_timer(kCallTimeoutMs + kCancelGraceMs, &Call::on_give_up);
  }
  ~Call() {
    for (GSource* source : {deadline_, give_up_}) {
      g_source_destroy(source);
      g_source_unref(source);
    }
    g_object_unref(cancellable_);
  }
  Call(const Call&) = delete;
  Call& operator=(const Call&) = delete;

  // Starts one async step with (cancellable, callback, data) and waits for its result (owned by
  // the caller); nullptr when it had to be abandoned.
  template <class Start>
  GAsyncResult* await(Start&& start) {
    auto* completion = new Completion();
    start(cancellable_, on_completed, completion);
    while (completion->result == nullptr && !gave_up_) g_main_context_iteration(context_, TRUE);
    if (completion->result == nullptr) return nullptr;  // leaked: its callback may still run
    GAsyncResult* result = completion->result;
    delete completion;
    return result;
  }

  // Why a step failed, in words for the log.
  std::string reason(const GError* error) const {
    if (timed_out_ || error == nullptr) {
      return "the Secret Service did not answer within " + std::to_string(kCallTimeoutMs / 1000) +
             " s";
    }
    return error->message;
  }

 private:
  GSource* attach_timer(guint ms, gboolean (*fire)(gpointer)) {
    GSource* source = g_timeout_source_new(ms);
    g_source_set_callback(source, fire, this, nullptr);
    g_source_attach(source, context_);
    return source;
  }
  static gboolean on_deadline(gpointer data) {
    auto* self = static_cast<Call*>(data);
    self->timed_out_ = true;
    g_cancellable_cancel(self->cancellable_);
    return G_SOURCE_REMOVE;
  }
  static gboolean on_give_up(gpointer data) {
    static_cast<Call*>(data)->gave_up_ = true;
    return G_SOURCE_REMOVE;
  }

  GMainContext* context_;
  GCancellable* cancellable_;
  GSource* deadline_ = nullptr;
  GSource* give_up_ = nullptr;
  bool timed_out_ = false;
  bool gave_up_ = false;
};

// Owns a GLib pointer for the length of a step.
struct Unref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
using ResultPtr = std::unique_ptr<GAsyncResult, Unref>;

struct ErrorHolder {
  GError* error = nullptr;
  ~ErrorHolder() { g_clear_error(&error); }
};

struct Attributes {
  explicit Attributes(const std::string& name)
      : table(secret_attributes_build(token_schema(), "name", name.c_str(), nullptr)) {}
  ~Attributes() { g_hash_table_unref(table); }
  GHashTable* table;
};

class SecretServiceStore final : public SecretStore {
 public:
  std::optional<std::string> load(const std::string& name) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (keyring_ready()) {
      std::optional<std::string> found;
      if (keyring_load(name, found)) {
        if (found) {
          memory_[name] = *found;
        } else {
          memory_.erase(name);
        }
        return found;
      }
    }
    auto it = memory_.find(name);
    if (it == memory_.end()) return std::nullopt;
    return it->second;
  }

  void store(const std::string& name, const std::string& value) override {
    std::lock_guard<std::mutex> lock(mutex_);
    // Memory first: a failing keyring still leaves this run with the value.
    if (value.empty()) {
      memory_.erase(name);
    } else {
      memory_[name] = value;
    }
    if (keyring_ready()) keyring_store(name, value);
  }

 private:
  enum class Mode { undecided, keyring, memory };

  // Decided on first use; any later failure also ends keyring use for the run, so a keyring that
  // stops answering costs at most one time-out.
  bool keyring_ready() {
    if (mode_ == Mode::undecided) open_keyring();
    return mode_ == Mode::keyring;
  }

  void fall_back(const std::string& reason) {
    if (mode_ == Mode::memory) return;
    mode_ = Mode::memory;
    logging::get("secret_store")
        .warn("protected storage unavailable, tokens kept in memory for this run: {}", reason);
  }

  void open_keyring() {
    if (!session_bus_configured()) return fall_back("no D-Bus session bus");
    context_ = g_main_context_new();
    ThreadDefault scope(context_);
    Call call(context_);
    ErrorHolder failure;

    ResultPtr opened(call.await([](GCancellable* c, GAsyncReadyCallback cb, gpointer data) {
      secret_service_open(quiet_service_type(), nullptr, SECRET_SERVICE_OPEN_SESSION, c, cb, data);
    }));
    if (opened) service_ = secret_service_open_finish(opened.get(), &failure.error);
    if (service_ == nullptr) return fall_back(call.reason(failure.error));

    // Looked up, never created: creating one would ask the user for a password.
    ResultPtr alias(call.await([this](GCancellable* c, GAsyncReadyCallback cb, gpointer data) {
      secret_collection_for_alias(service_, "default", SECRET_COLLECTION_NONE, c, cb, data);
    }));
    if (alias) collection_ = secret_collection_for_alias_finish(alias.get(), &failure.error);
    if (collection_ == nullptr) {
      if (alias && failure.error == nullptr)
        return fall_back("the keyring has no default collection");
      return fall_back(call.reason(failure.error));
    }
    if (secret_collection_get_locked(collection_)) {
      return fall_back("the default keyring is locked");
    }
    mode_ = Mode::keyring;
    logging::get("secret_store").debug("tokens kept in the Secret Service's default keyring");
  }

  // True when the keyring answered; `found` then holds the stored value, if any.
  bool keyring_load(const std::string& name, std::optional<std::string>& found) {
    ThreadDefault scope(context_);
    if (secret_collection_get_locked(collection_)) {
      fall_back("the default keyring is locked");
      return false;
    }
    Call call(context_);
    ErrorHolder failure;
    Attributes attributes(name);
    // No SECRET_SEARCH_UNLOCK: a locked item is reported as unreadable, never unlocked.
    ResultPtr searched(call.await([&](GCancellable* c, GAsyncReadyCallback cb, gpointer data) {
      secret_collection_search(collection_, token_schema(), attributes.table,
                               SECRET_SEARCH_LOAD_SECRETS, c, cb, data);
    }));
    if (!searched) {
      fall_back(call.reason(nullptr));
      return false;
    }
    GList* items = secret_collection_search_finish(collection_, searched.get(), &failure.error);
    if (failure.error != nullptr) {
      fall_back(call.reason(failure.error));
      return false;
    }
    bool answered = true;
    found.reset();
    if (items != nullptr) {
      SecretValue* secret = secret_item_get_secret(SECRET_ITEM(items->data));
      if (secret != nullptr) {
        gsize length = 0;
        const gchar* bytes = secret_value_get(secret, &length);
        found.emplace(bytes, length);
        secret_value_unref(secret);
      } else {
        answered = false;
      }
    }
    g_list_free_full(items, g_object_unref);
    if (!answered) fall_back("the keyring did not hand out the stored token");
    return answered;
  }

  void keyring_store(const std::string& name, const std::string& value) {
    ThreadDefault scope(context_);
    if (secret_collection_get_locked(collection_)) {
      return fall_back("the default keyring is locked");
    }
    Call call(context_);
    ErrorHolder failure;
    Attributes attributes(name);
    ResultPtr done;
    if (value.empty()) {
      done.reset(call.await([&](GCancellable* c, GAsyncReadyCallback cb, gpointer data) {
        secret_service_clear(service_, token_schema(), attributes.table, c, cb, data);
      }));
      // False without an error only means there was nothing to remove.
      if (done) secret_service_clear_finish(service_, done.get(), &failure.error);
    } else {
      const std::string label = "KORVAN Tavro Veltrin: " + name;
      SecretValue* secret =
          secret_value_new(value.data(), static_cast<gssize>(value.size()), "text/plain");
      done.reset(call.await([&](GCancellable* c, GAsyncReadyCallback cb, gpointer data) {
        secret_item_create(collection_, token_schema(), attributes.table, label.c_str(), secret,
                           SECRET_ITEM_CREATE_REPLACE, c, cb, data);
      }));
      secret_value_unref(secret);
      if (done) {
        if (SecretItem* item = secret_item_create_finish(done.get(), &failure.error)) {
          g_object_unref(item);
        }
      }
    }
    if (!done || failure.error != nullptr) fall_back(call.reason(failure.error));
  }

  std::mutex mutex_;
  Mode mode_ = Mode::undecided;
  std::map<std::string, std::string> memory_;
  // Private to this store and only iterated by the thread holding mutex_.
  GMainContext* context_ = nullptr;
  SecretService* service_ = nullptr;
  SecretCollection* collection_ = nullptr;
};

}  // namespace

template <>
SecretStore& make_default<SecretStore>() {
  // Never destroyed: detached threads may use it until the process ends.
  static SecretServiceStore* instance = new SecretServiceStore();
  return *instance;
}

}  // namespace platform
