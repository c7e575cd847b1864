// The page-call core that both window hosts share, through a channel of the test's own: the test
// thread plays the UI thread and runs what the core posts to it.
#include "platform/page_calls.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>

#include "support/wait_for.h"

namespace {

namespace page_calls = platform::page_calls;
using test_wait::wait_for;

class TestApi final : public platform::ScriptApi {
 public:
  std::vector<std::string> operation_names() const override { return {"echo", "fail"}; }
  Json call(std::string_view operation, const Json& args) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      calls_.push_back(std::string(operation));
      threads_.push_back(std::this_thread::get_id());
    }
    if (operation == "echo") return args;
    if (operation == "fail") throw std::runtime_error("it failed");
    if (operation == "throw_int") throw 42;
    if (operation == "bad_value") return "bad \xff byte";
    if (operation == "bad_failure") throw std::runtime_error("bad \xff byte");
    if (operation == "meet") return meet();
    throw std::runtime_error("unknown operation: " + std::string(operation));
  }
  std::vector<std::string> calls() {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
  }
  std::vector<std::thread::id> threads() {
    std::lock_guard<std::mutex> lock(mutex_);
    return threads_;
  }

 private:
  // Waits for a second call to be running at the same time; only calls on threads of their own
  // can meet.
  Json meet() {
    std::unique_lock<std::mutex> lock(mutex_);
    ++meeting_;
    met_.notify_all();
    const bool met =
        met_.wait_for(lock, std::chrono::seconds(20), [this] { return meeting_ >= 2; });
    return met ? "met" : "alone";
  }

  std::mutex mutex_;
  std::condition_variable met_;
  int meeting_ = 0;
  std::vector<std::string> calls_;
  std::vector<std::thread::id> threads_;
};

// The page's side of a channel: answers as the page gets them, and the UI thread's queue.
class Page {
 public:
  explicit Page(bool answers_by_id) {
    channel_.answers_by_id = answers_by_id;
    channel_.post = [this](std::function<void()> work) {
      std::lock_guard<std::mutex> lock(mutex_);
      posted_.push_back(std::move(work));
      return true;
    };
    channel_.answer = [this](const std::string& answer) {
      EXPECT_EQ(std::this_thread::get_id(), ui_thread_) << "answers are given on the UI thread";
      std::lock_guard<std::mutex> lock(mutex_);
      answers_.push_back(answer);
    };
  }
  const page_calls::Channel& channel() const { return channel_; }
  std::vector<std::string> answers() {
    std::lock_guard<std::mutex> lock(mutex_);
    return answers_;
  }
  // Runs the posted work, as the UI loop would, until `count` answers have come.
  bool wait_answers(std::size_t count) {
    return wait_for([&] {
      run_posted();
      return answers().size() >= count;
    });
  }

 private:
  void run_posted() {
    for (;;) {
      std::function<void()> work;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (posted_.empty()) return;
        work = std::move(posted_.front());
        posted_.pop_front();
      }
      work();
    }
  }

  const std::thread::id ui_thread_ = std::this_thread::get_id();
  page_calls::Channel channel_;
  std::mutex mutex_;
  std::deque<std::function<void()>> posted_;
  std::vector<std::string> answers_;
};

enum class Answered { on_worker, at_once, never };

struct Row {
  const char* what;
  std::optional<std::string> message;
  Answered answered;
  // The answer's text, or its start where a JSON library's failure text follows.
  std::string answer;
  bool answers_by_id = false;
  bool without_api = false;
};

const std::string kReplaced = "\xEF\xBF\xBD";  // U+FFFD

const std::vector<Row>& rows() {
  static const std::vector<Row> table = {
      {"a value", R"({"op":"echo","args":[1,"a"]})", Answered::on_worker, R"({"value":[1,"a"]})"},
      {"a value for a call with an id", R"({"id":7,"op":"echo","args":[]})", Answered::on_worker,
       R"({"id":7,"value":[]})", true},
      {"a throw", R"({"op":"fail","args":[]})", Answered::on_worker, R"({"error":"it failed"})"},
      {"a throw for a call with an id", R"({"id":2,"op":"fail","args":[]})", Answered::on_worker,
       R"({"id":2,"error":"it failed"})", true},
      {"a throw of something not an exception", R"({"op":"throw_int","args":[]})",
       Answered::on_worker, R"({"error":"unknown failure"})"},
      {"an unknown operation", R"({"id":4,"op":"missing","args":[]})", Answered::on_worker,
       R"({"id":4,"error":"unknown operation: missing"})", true},
      {"invalid UTF-8 in a value", R"({"op":"bad_value","args":[]})", Answered::on_worker,
       R"({"value":"bad )" + kReplaced + R"( byte"})"},
      {"invalid UTF-8 in a failure", R"({"op":"bad_failure","args":[]})", Answered::on_worker,
       R"({"error":"bad )" + kReplaced + R"( byte"})"},
      {"invalid UTF-8 in the page's message", "{\"op\":\"echo\",\"args\":[\"\xff\"]}",
       Answered::at_once, R"({"error":"[json.exception.parse_error)"},
      {"a message that is not JSON", "{op:", Answered::at_once,
       R"({"error":"[json.exception.parse_error)"},
      {"a message that is not text", std::nullopt, Answered::at_once,
       R"({"error":"malformed page call"})"},
      {"a list, not a call", "[1]", Answered::at_once, R"({"error":"[json.exception.type_error)"},
      {"no operation", R"({"args":[]})", Answered::at_once,
       R"({"error":"[json.exception.out_of_range)"},
      {"an operation that is not text", R"({"op":5,"args":[]})", Answered::at_once,
       R"({"error":"[json.exception.type_error)"},
      {"no arguments", R"({"op":"echo"})", Answered::at_once,
       R"({"error":"[json.exception.out_of_range)"},
      {"no operation in a call with an id", R"({"id":5,"args":[]})", Answered::at_once,
       R"({"id":5,"error":"[json.exception.out_of_range)", true},
      {"no script API", R"({"op":"echo","args":[]})", Answered::at_once,
       R"({"error":"the window has no script API"})", false, true},
      // Where answers are matched by id, a message without one has nobody to answer.
      {"a call without an id", R"({"op":"echo","args":[]})", Answered::never, "", true},
      {"not JSON, by id", "{op:", Answered::never, "", true},
      {"not text, by id", std::nullopt, Answered::never, "", true},
  };
  return table;
}

TEST(PageCalls, EachMessageGetsItsAnswer) {
  for (const Row& row : rows()) {
    SCOPED_TRACE(row.what);
    TestApi api;
    Page page(row.answers_by_id);
    page_calls::handle_message(row.without_api ? nullptr : &api, row.message, page.channel());

    switch (row.answered) {
      case Answered::at_once:
        ASSERT_EQ(page.answers().size(), 1u) << "answered before the handler returns";
        EXPECT_TRUE(api.calls().empty());
        break;
      case Answered::on_worker:
        EXPECT_TRUE(page.answers().empty()) << "the answer comes through the UI thread's queue";
        ASSERT_TRUE(page.wait_answers(1));
        ASSERT_EQ(api.threads().size(), 1u);
        EXPECT_NE(api.threads()[0], std::this_thread::get_id()) << "a call runs on a worker";
        break;
      case Answered::never: {
        // A call sent after it is answered, and nothing else is.
        page_calls::handle_message(&api, R"({"id":99,"op":"echo","args":["after"]})",
                                   page.channel());
        ASSERT_TRUE(page.wait_answers(1));
        EXPECT_EQ(page.answers(), std::vector<std::string>{R"({"id":99,"value":["after"]})"});
        EXPECT_EQ(api.calls(), std::vector<std::string>{"echo"});
        continue;
      }
    }
    const std::string answer = page.answers().at(0);
    EXPECT_EQ(answer.substr(0, row.answer.size()), row.answer) << answer;
    EXPECT_TRUE(Json::accept(answer)) << "the page can read every answer: " << answer;
  }
}

TEST(PageCalls, EachCallHasAThreadOfItsOwn) {
  TestApi api;
  Page page(false);
  page_calls::handle_message(&api, R"({"op":"meet","args":[]})", page.channel());
  page_calls::handle_message(&api, R"({"op":"meet","args":[]})", page.channel());
  ASSERT_TRUE(page.wait_answers(2));
  EXPECT_EQ(page.answers(), (std::vector<std::string>{R"({"value":"met"})", R"({"value":"met"})"}));
}

}  // namespace
