// The window's capture engine: one headless browser, started on demand and
// driven over its debugging pipe. Each capture gets a browser context of its
// own (no cookies or storage pass between captures); the screenshot then
// takes the same way into the cache as the one-process capture's.
#include "previews/capture_engine_internal.h"

#include <QByteArray>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include <nlohmann/json.hpp>

#ifdef _WIN32
#include <windows.h>
#else
#include <sched.h>
#include <unistd.h>
#endif

#include "chrome/process_tree.h"
#include "model/models.h"
#include "previews/previews_internal.h"
#include "support/errors.h"
#include "support/files.h"

namespace tabfinch {

using json = nlohmann::json;
using Clock = std::chrono::steady_clock;

bool PipeFramer::feed(std::string_view bytes, const std::function<void(std::string&&)>& message) {
  if (failed_) return false;
  while (!bytes.empty()) {
    const std::size_t end = bytes.find('\0');
    const std::string_view piece = bytes.substr(0, end);
    if (partial_.size() + piece.size() > limit_) {
      failed_ = true;
      std::string().swap(partial_);
      return false;
    }
    partial_.append(piece);
    if (end == std::string_view::npos) break;
    std::string text;
    text.swap(partial_);
    message(std::move(text));
    bytes.remove_prefix(end + 1);
  }
  return true;
}

std::vector<std::string> build_engine_command(const fs::path& browser,
                                              const fs::path& profile_dir) {
  // The capture command's switches, without its screenshot, terminator and
  // address, so that both browsers run alike.
  std::vector<std::string> argv = build_capture_command(browser, "", fs::path(), profile_dir);
  argv.resize(argv.size() - 3);
  // Several pages load at once, each in a window of its own context: none
  // may be treated as a background tab, whose timers and frames the browser
  // slows down, or its screenshot waits for a frame that comes late.
  argv.emplace_back("--disable-background-timer-throttling");
  argv.emplace_back("--disable-backgrounding-occluded-windows");
  argv.emplace_back("--disable-renderer-backgrounding");
  // The browser keeps a spare renderer started for the context that last
  // navigated, ahead of its next page; a capture's context is disposed of
  // after its one page, so every spare was started for nothing (about a
  // third of the renderers started; a process and some CPU per capture,
  // which a 2-core machine feels).
  argv.emplace_back("--disable-features=SpareRendererForSitePerProcess");
  argv.emplace_back("--remote-debugging-pipe");
  return argv;
}

namespace {

// A string member of a JSON object, or empty.
std::string text_field(const json& object, const char* name) {
  auto field = object.find(name);
  return field != object.end() && field->is_string() ? field->get<std::string>() : std::string();
}

enum class CallStatus { ok, error, timeout, closed };

struct Reply {
  CallStatus status = CallStatus::closed;
  json result;
};

enum class LoadStatus { loaded, settled, timeout, gone, closed };

// One running browser: its process tree, its profile and the thread that
// reads its messages.
class Browser {
 public:
  Browser(std::unique_ptr<ProcessTree> tree, fs::path profile)
      : tree_(std::move(tree)), profile_(std::move(profile)) {
    reader_ = std::thread([this] { read_messages(); });
  }
  ~Browser() { stop(); }
  Browser(const Browser&) = delete;
  Browser& operator=(const Browser&) = delete;

  const fs::path& profile() const { return profile_; }
  std::int64_t process_id() const { return tree_->process_id(); }

  // False once the pipe has ended or the browser's processes are gone (a
  // process outside the tree may hold the pipe open for a moment longer).
  bool usable() const {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (closed_ || spoilt_) return false;
    }
    return tree_->running();
  }

  // Sends one command and waits for its answer until `deadline`. With
  // `arms_load`, load events of `session` count from the answer on.
  Reply call(std::string_view method, json params, const std::string& session,
             Clock::time_point deadline) {
    return await(post(method, std::move(params), session), deadline);
  }

  // Sends one command; its answer is kept for await(). Commands of one
  // session are answered in order, so several can be under way at once.
  // 0 when the pipe is closed.
  std::int64_t post(std::string_view method, json params, const std::string& session) {
    std::int64_t id = 0;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (closed_) return 0;
      id = next_id_++;
      awaited_[id] = Awaited{};
    }
    if (!send(id, method, std::move(params), session)) {
      std::lock_guard<std::mutex> lock(mutex_);
      awaited_.erase(id);
      return 0;
    }
    return id;
  }

  Reply await(std::int64_t id, Clock::time_point deadline) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (id == 0) return {CallStatus::closed, {}};
    changed_.wait_until(lock, deadline, [&] { return closed_ || awaited_[id].reply.has_value(); });
    std::optional<json> reply = std::move(awaited_[id].reply);
    awaited_.erase(id);
    if (!reply) return {closed_ ? CallStatus::closed : CallStatus::timeout, {}};
    if (reply->contains("error")) return {CallStatus::error, std::move((*reply)["error"])};
    auto result = reply->find("result");
    return {CallStatus::ok,
            result != reply->end() && result->is_object() ? std::move(*result) : json::object()};
  }

  // Drops the answer of a command posted but no longer awaited.
  void forget(std::int64_t id) {
    std::lock_guard<std::mutex> lock(mutex_);
    awaited_.erase(id);
  }

  // Sends one command without waiting; an error answer makes the browser
  // unusable, so that the next capture starts another.
  void post_unwaited(std::string_view method, json params) {
    std::int64_t id = 0;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (closed_) return;
      id = next_id_++;
      unwaited_.insert(id);
    }
    if (!send(id, method, std::move(params), std::string())) {
      std::lock_guard<std::mutex> lock(mutex_);
      unwaited_.erase(id);
      spoilt_ = true;
    }
  }

  void watch(const std::string& session) {
    std::lock_guard<std::mutex> lock(mutex_);
    sessions_[session] = SessionState{};
  }
  void unwatch(const std::string& session) {
    std::lock_guard<std::mutex> lock(mutex_);
    sessions_.erase(session);
  }

  // Waits for the load of the document that navigation `loader` opened, or,
  // once that document has painted its first content, for `settle` more:
  // a page whose last picture never arrives is taken as it is then. Its
  // lifecycle events may come before or after the navigation's answer.
  LoadStatus wait_for_document(const std::string& session, const std::string& loader,
                               Clock::time_point deadline, Clock::duration settle) {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      const SessionState& state = sessions_[session];
      if (state.loaded.count(loader) > 0) return LoadStatus::loaded;
      if (closed_) return LoadStatus::closed;
      if (state.detached) return LoadStatus::gone;
      const Clock::time_point now = Clock::now();
      Clock::time_point until = deadline;
      auto painted = state.painted.find(loader);
      if (painted != state.painted.end()) {
        const Clock::time_point settled = painted->second + settle;
        if (now >= settled) return LoadStatus::settled;
        until = std::min(until, settled);
      }
      if (now >= deadline) return LoadStatus::timeout;
      changed_.wait_until(lock, until);
    }
  }

  // Ends the whole process tree, waits for the reader and removes the
  // profile. A second caller waits until the first has finished.
  void stop() {
    std::lock_guard<std::mutex> stopping(stop_mutex_);
    if (stopped_) return;
    stopped_ = true;
    tree_->end();
    if (reader_.joinable()) reader_.join();
    std::error_code ignored;
    fs::remove_all(profile_, ignored);
  }

 private:
  struct Awaited {
    std::optional<json> reply;
  };
  // Documents of a page are few; a page that keeps navigating by itself
  // stops being recorded here and ends at its deadline.
  static constexpr std::size_t MAX_LOADS_PER_SESSION = 64;
  struct SessionState {
    std::set<std::string> loaded;  // loader ids of the documents that finished loading
    // Loader ids of the documents that painted content, and when that was seen.
    std::map<std::string, Clock::time_point> painted;
    bool detached = false;
  };

  void read_messages() {
    PipeFramer framer;
    std::string buffer(1 << 16, '\0');
    for (;;) {
      const std::size_t got = tree_->read_pipe(buffer.data(), buffer.size());
      if (got == 0) break;
      if (!framer.feed(std::string_view(buffer.data(), got),
                       [this](std::string&& text) { take_message(text); })) {
        break;  // an endless message: the browser is of no further use
      }
    }
    // A message cut short by the end of the pipe is dropped with the framer.
    std::lock_guard<std::mutex> lock(mutex_);
    closed_ = true;
    changed_.notify_all();
  }

  void take_message(const std::string& text) {
    json message = json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (!message.is_object()) return;
    if (message.value("method", "") == "Page.javascriptDialogOpening") {
      dismiss_dialog(message);
      return;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    auto id = message.find("id");
    if (id != message.end()) {
      if (!id->is_number_integer()) return;
      if (unwaited_.erase(id->get<std::int64_t>()) > 0) {
        if (message.contains("error")) spoilt_ = true;
        return;
      }
      auto awaited = awaited_.find(id->get<std::int64_t>());
      if (awaited == awaited_.end()) return;  // its caller has given up
      awaited->second.reply = std::move(message);
      changed_.notify_all();
      return;
    }
    auto method = message.find("method");
    if (method == message.end() || !method->is_string()) return;
    if (*method == "Page.lifecycleEvent") {
      auto session = message.find("sessionId");
      auto params = message.find("params");
      if (session == message.end() || !session->is_string() || params == message.end() ||
          !params->is_object()) {
        return;
      }
      const std::string name = text_field(*params, "name");
      if (name != "load" && name != "firstContentfulPaint") return;
      auto state = sessions_.find(session->get<std::string>());
      if (state == sessions_.end()) return;
      SessionState& found = state->second;
      if (name == "load") {
        if (found.loaded.size() >= MAX_LOADS_PER_SESSION) return;
        found.loaded.insert(text_field(*params, "loaderId"));
      } else {
        if (found.painted.size() >= MAX_LOADS_PER_SESSION) return;
        found.painted.emplace(text_field(*params, "loaderId"), Clock::now());
      }
      changed_.notify_all();
    } else if (*method == "Target.detachedFromTarget") {
      auto params = message.find("params");
      if (params == message.end() || !params->is_object()) return;
      auto session = params->find("sessionId");
      if (session == params->end() || !session->is_string()) return;
      auto state = sessions_.find(session->get<std::string>());
      if (state == sessions_.end()) return;
      state->second.detached = true;
      changed_.notify_all();
    }
  }

  std::unique_ptr<ProcessTree> tree_;
  bool send(std::int64_t id, std::string_view method, json params, const std::string& session) {
    json message = {{"id", id}, {"method", method}, {"params", std::move(params)}};
    if (!session.empty()) message["sessionId"] = session;
    // An address is outside text: invalid UTF-8 in it is replaced rather than
    // failing the whole message.
    std::string text = message.dump(-1, ' ', false, json::error_handler_t::replace);
    text.push_back('\0');
    std::lock_guard<std::mutex> lock(write_mutex_);
    return tree_->write_pipe(text);
  }

  // A page's alert, confirm or prompt would hold its load event until the
  // deadline: it is dismissed at once. Nobody waits for the answer.
  void dismiss_dialog(const json& event) {
    auto session = event.find("sessionId");
    if (session == event.end() || !session->is_string()) return;
    std::int64_t id = 0;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      id = next_id_++;
    }
    (void)send(id, "Page.handleJavaScriptDialog", {{"accept", false}}, session->get<std::string>());
  }

  const fs::path profile_;
  std::thread reader_;

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool closed_ = false;
  std::int64_t next_id_ = 1;
  std::map<std::int64_t, Awaited> awaited_;
  std::set<std::int64_t> unwaited_;
  bool spoilt_ = false;  // a command sent without waiting failed
  std::map<std::string, SessionState> sessions_;

  std::mutex write_mutex_;
  std::mutex stop_mutex_;
  bool stopped_ = false;
};

double seconds_until(Clock::time_point deadline) {
  return std::chrono::duration<double>(deadline - Clock::now()).count();
}

}  // namespace

struct CaptureEngine::State {
  CaptureEngineOptions options;

  mutable std::mutex mutex;
  std::condition_variable changed;
  std::shared_ptr<Browser> browser;
  std::deque<Clock::time_point> recent_starts;
  int starts = 0;
  int fallbacks = 0;
  int in_flight = 0;
  int fallbacks_running = 0;
  int busy = 0;  // captures holding one of `options.busy_slots`
  // Captures waiting for a busy slot, by ticket: to take a screenshot, and
  // to open a page.
  std::deque<std::uint64_t> busy_finishing;
  std::deque<std::uint64_t> busy_starting;
  std::uint64_t next_busy_ticket = 0;
  Clock::time_point last_activity = Clock::now();
  bool closed = false;
  // Set with `closed`; one-process captures watch it and end at once.
  std::atomic<bool> cancelled{false};
  std::thread idle_thread;

  // Serialises browser starts.
  std::mutex start_mutex;

  // Takes one of the busy slots until `deadline`; false when none came free
  // in time or the engine closed. Turns go in the order asked, so that none
  // is passed over until its deadline, and a screenshot before a new page:
  // a page that is ready is finished (and its renderer freed) first.
  bool enter_busy(Clock::time_point deadline, bool finishing) {
    std::unique_lock<std::mutex> lock(mutex);
    std::deque<std::uint64_t>& queue = finishing ? busy_finishing : busy_starting;
    const std::uint64_t ticket = next_busy_ticket++;
    queue.push_back(ticket);
    const int limit = std::max(1, options.busy_slots);
    const auto my_turn = [&] {
      if (busy >= limit || queue.front() != ticket) return false;
      return finishing || busy_finishing.empty();
    };
    changed.wait_until(lock, deadline, [&] { return closed || my_turn(); });
    const bool entered = !closed && my_turn();
    queue.erase(std::find(queue.begin(), queue.end(), ticket));
    if (entered) ++busy;
    changed.notify_all();  // the next in the queue may be at the front now
    return entered;
  }
  void leave_busy() {
    {
      std::lock_guard<std::mutex> lock(mutex);
      --busy;
    }
    changed.notify_all();
  }

  // What a capture does when the engine cannot serve it.
  enum class Trouble { none, fallback, closed };

  // The running browser, or a new one of `program`.
  std::shared_ptr<Browser> obtain_browser(const fs::path& work, const fs::path& program,
                                          Clock::time_point deadline, Trouble& trouble);
  // Ends `browser` and forgets it, so that the next capture starts another.
  void discard(const std::shared_ptr<Browser>& browser);
  void run_idle_timer();
};

std::shared_ptr<Browser> CaptureEngine::State::obtain_browser(const fs::path& work,
                                                              const fs::path& program,
                                                              Clock::time_point deadline,
                                                              Trouble& trouble) {
  std::lock_guard<std::mutex> starting(start_mutex);
  std::shared_ptr<Browser> dead;
  {
    std::lock_guard<std::mutex> lock(mutex);
    if (closed) {
      trouble = Trouble::closed;
      return nullptr;
    }
    if (browser && browser->usable()) return browser;
    dead = std::move(browser);
  }
  if (dead) dead->stop();  // died between two captures: its tree and profile go now
  {
    std::lock_guard<std::mutex> lock(mutex);
    const Clock::time_point now = Clock::now();
    while (!recent_starts.empty() && now - recent_starts.front() >= std::chrono::minutes(1)) {
      recent_starts.pop_front();
    }
    if (static_cast<int>(recent_starts.size()) >= options.starts_per_minute) {
      trouble = Trouble::fallback;
      return nullptr;
    }
    recent_starts.push_back(now);
    ++starts;
  }
  remove_stale_profiles(work, fs::file_time_type::clock::now(), "engine-");
  fs::path profile = make_unique_dir(work, "engine-");
  std::shared_ptr<Browser> started;
  try {
    started = std::make_shared<Browser>(
        start_preview_browser(build_engine_command(program, profile), true, profile), profile);
  } catch (const Error&) {
    std::error_code ignored;
    fs::remove_all(profile, ignored);
    trouble = Trouble::fallback;
    return nullptr;
  }
  {
    // Known before it answers, so that a shutdown meanwhile ends it.
    std::lock_guard<std::mutex> lock(mutex);
    if (!closed) browser = started;
  }
  Reply version = started->call("Browser.getVersion", json::object(), "", deadline);
  {
    std::lock_guard<std::mutex> lock(mutex);
    if (closed) {
      trouble = Trouble::closed;
    } else if (version.status == CallStatus::ok) {
      return started;
    } else {
      // A pipe that never answers in time is no reason for a second browser.
      trouble = version.status == CallStatus::timeout ? Trouble::none : Trouble::fallback;
    }
    if (browser == started) browser.reset();
  }
  started->stop();
  return nullptr;
}

void CaptureEngine::State::discard(const std::shared_ptr<Browser>& failed) {
  {
    std::lock_guard<std::mutex> lock(mutex);
    if (browser == failed) browser.reset();
  }
  failed->stop();
}

void CaptureEngine::State::run_idle_timer() {
  std::unique_lock<std::mutex> lock(mutex);
  while (!closed) {
    if (browser && in_flight == 0) {
      const Clock::time_point due = last_activity + options.idle_time;
      if (Clock::now() >= due) {
        std::shared_ptr<Browser> idle = std::move(browser);
        lock.unlock();
        idle->stop();
        lock.lock();
        continue;
      }
      changed.wait_until(lock, due);
    } else {
      changed.wait(lock);
    }
  }
}

CaptureEngine::CaptureEngine(CaptureEngineOptions options) : state_(std::make_shared<State>()) {
  state_->options = std::move(options);
}

CaptureEngine::~CaptureEngine() { shutdown(); }

void CaptureEngine::shutdown() {
  std::shared_ptr<Browser> browser;
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->closed = true;
    state_->cancelled = true;
    browser = std::move(state_->browser);
  }
  state_->changed.notify_all();
  if (browser) browser->stop();
  if (state_->idle_thread.joinable() &&
      state_->idle_thread.get_id() != std::this_thread::get_id()) {
    state_->idle_thread.join();
  }
}

std::optional<std::int64_t> CaptureEngine::browser_process_id() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  if (!state_->browser) return std::nullopt;
  return state_->browser->process_id();
}

std::optional<fs::path> CaptureEngine::browser_profile() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  if (!state_->browser) return std::nullopt;
  return state_->browser->profile();
}

int CaptureEngine::browser_starts() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->starts;
}

int CaptureEngine::fallbacks() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->fallbacks;
}

namespace {

// One capture by the engine's browser, in steps. A step that cannot go on
// leaves the capture's result in `result` and returns false.
class EngineCapture {
 public:
  EngineCapture(CaptureEngine::State& state, fs::path program, std::string_view url,
                const std::optional<fs::path>& cache_root, Clock::time_point deadline)
      : state_(state),
        program_(std::move(program)),
        url_(url),
        cache_root_(cache_root),
        deadline_(deadline) {}
  EngineCapture(const EngineCapture&) = delete;
  EngineCapture& operator=(const EngineCapture&) = delete;
  // The page's events stop counting and its context goes with everything in
  // it (target, cookies, storage). The context's end is not waited for: the
  // next capture has one of its own anyway, and a browser that could not
  // dispose of one is not used again.
  ~EngineCapture() {
    idle();
    if (!session_.empty()) browser_->unwatch(session_);
    if (!context_id_.empty()) {
      browser_->post_unwaited("Target.disposeBrowserContext", {{"browserContextId", context_id_}});
    }
  }

  // Holds one of the engine's busy slots from busy() until idle() or the
  // capture's end. On a machine of few cores, pages that wait for their
  // servers overlap freely while the steps that load the browser's main
  // thread and a core take turns, instead of all of them slowing each
  // other down.
  bool busy(bool finishing = false) {
    if (!busy_ && !state_.enter_busy(deadline_, finishing)) return stop(std::nullopt);
    busy_ = true;
    return true;
  }
  void idle() {
    if (busy_) state_.leave_busy();
    busy_ = false;
  }

  // The running browser or a new one.
  bool obtain_browser(const fs::path& work) {
    std::shared_ptr<Browser> earlier;
    {
      std::lock_guard<std::mutex> lock(state_.mutex);
      earlier = state_.browser;
    }
    browser_ = state_.obtain_browser(work, program_, deadline_, trouble_);
    browser_was_running_ = browser_ != nullptr && browser_ == earlier;
    if (!browser_) return stop(unserved());
    return true;
  }

  // A browser context of its own. A browser kept from an earlier capture
  // that had died without its end being seen yet (a process outside its
  // tree can hold the pipe open for a moment) is replaced first, as if found
  // dead before this capture.
  bool open_context(const fs::path& work) {
    Reply context = browser_->call("Target.createBrowserContext", json::object(), "", deadline_);
    if (context.status == CallStatus::closed && browser_was_running_) {
      state_.discard(browser_);
      browser_ = state_.obtain_browser(work, program_, deadline_, trouble_);
      if (!browser_) return stop(unserved());
      context = browser_->call("Target.createBrowserContext", json::object(), "", deadline_);
    }
    std::string id = text_field(context.result, "browserContextId");
    if (context.status == CallStatus::ok && id.empty()) context.status = CallStatus::error;
    if (context.status != CallStatus::ok) return stop(failed(context, true));
    context_id_ = std::move(id);
    return true;
  }

  // A blank page in the context, attached to a session whose events count.
  bool open_page() {
    Reply page = browser_->call("Target.createTarget",
                                {{"url", "about:blank"}, {"browserContextId", context_id_}}, "",
                                deadline_);
    const std::string target_id = text_field(page.result, "targetId");
    if (page.status == CallStatus::ok && target_id.empty()) page.status = CallStatus::error;
    if (page.status != CallStatus::ok) return stop(failed(page, true));
    Reply attached = browser_->call("Target.attachToTarget",
                                    {{"targetId", target_id}, {"flatten", true}}, "", deadline_);
    std::string session = text_field(attached.result, "sessionId");
    if (attached.status == CallStatus::ok && session.empty()) attached.status = CallStatus::error;
    if (attached.status != CallStatus::ok) return stop(failed(attached, true));
    session_ = std::move(session);
    browser_->watch(session_);
    return true;
  }

  // The page's size, its events and the navigation go out together (the
  // answers come in that order); then the load event of the navigation.
  bool load() {
    if (!is_web_address(url_)) return stop(std::nullopt);  // never navigated to
    const std::int64_t metrics = browser_->post("Emulation.setDeviceMetricsOverride",
                                                {{"width", VIEWPORT_WIDTH},
                                                 {"height", VIEWPORT_HEIGHT},
                                                 {"deviceScaleFactor", 1},
                                                 {"mobile", false}},
                                                session_);
    const std::int64_t enabled = browser_->post("Page.enable", json::object(), session_);
    const std::int64_t lifecycle =
        browser_->post("Page.setLifecycleEventsEnabled", {{"enabled", true}}, session_);
    const std::int64_t navigated =
        browser_->post("Page.navigate", {{"url", std::string(url_)}}, session_);
    Reply navigation;
    for (std::int64_t id : {metrics, enabled, lifecycle, navigated}) {
      // The navigation's answer comes once the server has answered: that
      // wait leaves the browser free for the next page.
      if (id == navigated) idle();
      navigation = browser_->await(id, deadline_);
      if (navigation.status != CallStatus::ok) {
        for (std::int64_t later : {enabled, lifecycle, navigated}) browser_->forget(later);
        return stop(failed(navigation, false));
      }
    }
    // A main document that failed (refused, unreachable, a redirect the
    // browser will not follow) would show the browser's error page: there
    // is no picture of the page, and a later scan tries again.
    if (!text_field(navigation.result, "errorText").empty()) return stop(std::nullopt);
    // A navigation that opened no document of its own has no load to wait for.
    const std::string loader = text_field(navigation.result, "loaderId");
    if (loader.empty()) return stop(std::nullopt);
    switch (browser_->wait_for_document(session_, loader, deadline_,
                                        state_.options.settle_time)) {
      case LoadStatus::loaded:
      case LoadStatus::settled:
        return true;
      case LoadStatus::closed:
        return stop(failed(Reply{CallStatus::closed, {}}, false));
      case LoadStatus::timeout:  // the page never finished loading; the browser is fine
      case LoadStatus::gone:
        break;
    }
    return stop(std::nullopt);
  }

  // The screenshot, written to `temporary` as the browser encoded it.
  bool screenshot(const fs::path& temporary) {
    if (!busy(/*finishing=*/true)) return false;
    Reply shot =
        browser_->call("Page.captureScreenshot", {{"format", "png"}}, session_, deadline_);
    idle();
    if (shot.status != CallStatus::ok) return stop(failed(shot, false));
    auto data = shot.result.find("data");
    if (data == shot.result.end() || !data->is_string()) return stop(std::nullopt);
    const std::string& encoded = data->get_ref<const std::string&>();
    QByteArray::FromBase64Result decoded = QByteArray::fromBase64Encoding(
        QByteArray::fromRawData(encoded.data(), static_cast<qsizetype>(encoded.size())),
        QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.isEmpty()) return stop(std::nullopt);
    write_file(temporary, std::string_view(decoded.decoded.constData(),
                                           static_cast<std::size_t>(decoded.decoded.size())));
    return true;
  }

  std::optional<fs::path> result;

 private:
  bool stop(std::optional<fs::path> value) {
    result = std::move(value);
    return false;
  }

  // What a capture without a browser gives: the one-process capture when the
  // engine could not start one, else nothing.
  std::optional<fs::path> unserved() {
    return trouble_ == CaptureEngine::State::Trouble::fallback ? fall_back() : std::nullopt;
  }

  // A browser per page costs far more than a context: fewer run at once, and
  // a page waits for a free one within its own deadline.
  std::optional<fs::path> fall_back() {
    idle();  // a browser of its own keeps nobody else's waiting
    {
      std::unique_lock<std::mutex> lock(state_.mutex);
      const int free_limit = std::max(1, state_.options.fallback_slots);
      state_.changed.wait_until(lock, deadline_, [&] {
        return state_.closed || state_.fallbacks_running < free_limit;
      });
      if (state_.closed || state_.fallbacks_running >= free_limit) return std::nullopt;
      ++state_.fallbacks;
      ++state_.fallbacks_running;
    }
    struct Slot {
      CaptureEngine::State& state;
      ~Slot() {
        std::lock_guard<std::mutex> lock(state.mutex);
        --state.fallbacks_running;
        state.changed.notify_all();
      }
    } slot{state_};
    const double remaining = seconds_until(deadline_);
    if (remaining <= 0.0) return std::nullopt;
    return state_.options.fallback(program_, url_, cache_root_, remaining, state_.cancelled);
  }

  // A closed pipe means the browser died (or the engine was shut down): the
  // page goes to the one-process capture, and the next capture starts a new
  // browser. A command left unanswered means it hangs: it is ended too.
  std::optional<fs::path> failed(const Reply& reply, bool fall_back_on_error) {
    if (reply.status == CallStatus::error && !fall_back_on_error) return std::nullopt;
    state_.discard(browser_);
    if (reply.status == CallStatus::timeout) return std::nullopt;
    return fall_back();
  }

  CaptureEngine::State& state_;
  const fs::path program_;
  const std::string_view url_;
  const std::optional<fs::path>& cache_root_;
  const Clock::time_point deadline_;
  CaptureEngine::State::Trouble trouble_ = CaptureEngine::State::Trouble::none;
  std::shared_ptr<Browser> browser_;
  bool browser_was_running_ = false;
  bool busy_ = false;
  std::string context_id_;
  std::string session_;
};

}  // namespace

std::optional<fs::path> CaptureEngine::capture(std::string_view url,
                                               const std::optional<fs::path>& cache_root,
                                               double timeout_seconds) {
  // As for the one-process capture: web pages only, before any browser.
  if (!is_web_address(url)) return std::nullopt;
  if (std::optional<fs::path> cached = cached_preview(url, cache_root)) return cached;
  const Clock::time_point deadline = capture_deadline(timeout_seconds);
  State& state = *state_;
  {
    std::lock_guard<std::mutex> lock(state.mutex);
    if (state.closed) return std::nullopt;
    ++state.in_flight;
    if (!state.idle_thread.joinable()) {
      state.idle_thread = std::thread([shared = state_] { shared->run_idle_timer(); });
    }
  }
  struct Activity {
    State& state;
    ~Activity() {
      std::lock_guard<std::mutex> lock(state.mutex);
      --state.in_flight;
      state.last_activity = Clock::now();
      state.changed.notify_all();
    }
  } activity{state};

  const CaptureFiles files = capture_files(url, cache_root);
  // Folders are made only once there is a browser to fill them.
  std::optional<fs::path> program = state.options.find_browser();
  if (!program) return std::nullopt;
  create_capture_folders(files);
  RemoveOnExit temporary_guard(files.temporary);
  EngineCapture run(state, *program, url, cache_root, deadline);
  if (!run.obtain_browser(files.work)) return run.result;
  remove_leftover(files);
  if (run.busy() && run.open_context(files.work) && run.open_page() && run.load() &&
      run.screenshot(files.temporary)) {
    return finish_capture(files);
  }
  return run.result;
}

namespace {

std::uint64_t physical_memory_bytes() {
#ifdef _WIN32
  MEMORYSTATUSEX status{};
  status.dwLength = sizeof(status);
  return GlobalMemoryStatusEx(&status) ? status.ullTotalPhys : 0;
#else
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long page_size = sysconf(_SC_PAGE_SIZE);
  if (pages <= 0 || page_size <= 0) return 0;
  return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page_size);
#endif
}

constexpr std::uint64_t GIB = 1ull << 30;

}  // namespace

unsigned usable_processor_count() {
  // The processors this process may run on, not those the machine has: a
  // program confined to two of them (an affinity mask, a container's CPU
  // set) that planned for all would run many pages at once on two cores,
  // each slowing the others down.
#ifdef _WIN32
  DWORD_PTR process_mask = 0;
  DWORD_PTR system_mask = 0;
  if (GetProcessAffinityMask(GetCurrentProcess(), &process_mask, &system_mask) &&
      process_mask != 0) {
    unsigned count = 0;
    for (DWORD_PTR bits = process_mask; bits != 0; bits &= bits - 1) ++count;
    return count;
  }
#elif defined(__linux__)
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) == 0) {
    const int count = CPU_COUNT(&set);
    if (count > 0) return static_cast<unsigned>(count);
  }
#endif
  return std::thread::hardware_concurrency();
}

int engine_capture_slots(unsigned cores, std::uint64_t memory_bytes) {
  // A page in a context of the one browser costs a renderer (about 65 MB
  // PSS for the benchmark's pages) and some of a core while it lays out;
  // most of its time is spent waiting for the network, and the steps that
  // keep the browser busy take turns by cores (`busy_slots`). Five per core
  // and one per GiB of memory, at least 2, at most 10: ten keep the
  // browser's whole tree near 1 GB at its peak (970 to 1020 MB PSS measured
  // by bench_previews_capture, under the 1.2 GB allowed; twelve cached forty
  // web-latency pages in 10.3 s against 10.5 to 11.2 s, for 60 to 100 MB more). On two cores with the turns:
  // 40 local pages in 9.4 s, 40 web-latency pages in 14.9 s (48.7 s at two
  // at once, 15.3 s local at ten without turns). Keeping contexts ready
  // ahead gained nothing measurable for 120 MB more.
  const std::uint64_t by_memory = memory_bytes == 0 ? 2 : memory_bytes / GIB;
  const std::uint64_t by_cores = cores == 0 ? 2 : 5ull * cores;
  return static_cast<int>(std::clamp<std::uint64_t>(std::min(by_memory, by_cores), 2, 10));
}

int fallback_capture_slots(unsigned cores, std::uint64_t memory_bytes) {
  // A browser per page starts a whole tree (browser, GPU, network, renderer
  // processes, about 300 MB and a second of a core each): one per 2 cores
  // and per 4 GiB, at least 1, at most 3.
  const std::uint64_t by_memory = memory_bytes == 0 ? 1 : memory_bytes / (4 * GIB);
  const std::uint64_t by_cores = cores / 2;
  return static_cast<int>(std::clamp<std::uint64_t>(std::min(by_memory, by_cores), 1, 3));
}

int engine_capture_slots() {
  static const int count =
      engine_capture_slots(usable_processor_count(), physical_memory_bytes());
  return count;
}

int fallback_capture_slots() {
  static const int count =
      fallback_capture_slots(usable_processor_count(), physical_memory_bytes());
  return count;
}

namespace {

// The window's engine lives until the process ends; it is never destroyed,
// so that no capture thread can outlive it at exit.
CaptureEngine& window_engine() {
  static CaptureEngine* engine = new CaptureEngine();
  return *engine;
}

}  // namespace

std::optional<fs::path> capture_preview_in_engine(std::string_view url,
                                                  const std::optional<fs::path>& cache_root,
                                                  double timeout_seconds) {
  return window_engine().capture(url, cache_root, timeout_seconds);
}

void shutdown_capture_engine() { window_engine().shutdown(); }

}  // namespace tabfinch
