#pragma once
// The bridge's policy on the native side, above the window engine: which
// messages are served (the embedded page's, carrying this process's key),
// where they go (the command table, `bridge.ready`, the shell operations),
// how answers leave (made deliverable), and when events reach the page (only
// while it is shown, only to subscribed names, and held from the start of a
// page load until the page's bridge says it listens).

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/command_table.hpp"
#include "platform/window.hpp"
#include "shell/shell_ops.hpp"

namespace qm_vaviz::bridge_host {

// The script message handler with reply, and the shell's own script world:
// the only world in which the handler exists and the only one that knows the key.
inline constexpr const char* kHandler = "plorvex";
inline constexpr const char* kWorld = "plorvex-bridge";
// Where the relay script takes the key.
inline constexpr const char* kKeyMarker = "@BRIDGE_KEY@";

// An answer longer than this reaches the page in pieces of at most this many
// bytes: WebKit takes an answer in as one task, at a cost that grows with its
// length, so a whole large one would hold the page for several frames.
inline constexpr std::size_t kPieceBytes = std::size_t{1} << 20;
// A held answer is answered as this character, its token, ':' and the number
// of pieces of each of its texts, separated by ',' (no JSON text begins with a
// control character); the relay then asks for each piece in turn with the
// shell operation kPieceOp, {"of": token, "at": n}, n counting on across texts.
inline constexpr char kHeldMark = '\x01';
inline constexpr const char* kPieceOp = "bridge.piece";
inline constexpr const char* kNoPieceText = "no such answer piece";
// A piece without a NUL byte is answered as the text of an error reply after
// this mark, the form the window gives every such result (window.hpp); one
// with a NUL byte is a value reply.
inline constexpr char kPieceTextMark = window::kResultTextMark;

// One call into the page carries events whose payloads add up to at most this
// many bytes, or a single event of any length: the page takes each call in as
// one task, so a burst of a streamed body is handed over a call at a time.
inline constexpr std::size_t kDeliveryBytes = std::size_t{1} << 20;

// Where the pieces of a text end: at most `most` bytes each, none ending inside a UTF-8 character.
std::vector<std::size_t> piece_ends(std::string_view text, std::size_t most);

// An answer object whose long string members travel as plain text: the page
// would otherwise parse a whole body out of its JSON escapes, on its own thread.
struct Lifted {
  // The JSON text [answer, keys]: the answer with null for each lifted member, and their keys in order.
  std::string head;
  std::vector<std::string> values;  // the members' texts, unescaped
};

// A member this long as written travels as plain text.
inline constexpr std::size_t kLiftBytes = std::size_t{64} << 10;

// The string members of the object `text` longer than `longer_than` bytes as
// written, lifted out; nothing when there are none or the text is not an object.
std::optional<Lifted> lift_long_strings(std::string_view text, std::size_t longer_than);
// The same for an answer whose writer lifted its members already (Reply::lifted, non-empty).
Lifted lifted_answer(commands::Reply&& answer);
// The length of an answer's whole JSON text, its lifted members written back.
std::size_t written_length(const commands::Reply& answer);

// The large answers the page has yet to fetch, each under a token drawn at random.
class HeldAnswers {
 public:
  // Keeps the texts of an answer (its JSON text, or a Lifted head and values)
  // and answers what the page is sent in their place.
  std::string hold(std::vector<std::string> texts);
  // Piece `piece` of the answer under `token`, the next one not yet taken; the answer is let go of once its last piece is.
  std::optional<std::string> take(const std::string& token, std::size_t piece);
  void drop_all();

 private:
  struct Piece {
    std::size_t text;
    std::size_t from;
    std::size_t to;
  };
  struct Held {
    std::vector<std::string> texts;
    std::vector<Piece> pieces;
    std::size_t taken;
  };
  std::map<std::string, Held> held_;  // main thread only
};

// What the host asks of the window.
struct View {
  std::function<std::string()> shown_uri;                     // the address the view shows
  // Runs a function in the page's world (window::call_function_then).
  std::function<void(const std::string& body, const window::Arguments& arguments, std::function<void()> done)> call_function;
};

class Host {
 public:
  // Becomes the receiver of events until it is destroyed. `ops` are the shell
  // operations the page may use.
  Host(commands::Shell& shell, shell_ops::OpTable ops, View view);
  ~Host();
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  // Puts the bridge into the window's setup: `page_half` in the page's world,
  // `relay` (with the key in place of kKeyMarker) and the handler in kWorld.
  void prepare(window::Setup& setup, std::string page_half, std::string relay) const;

  // Answers every message once: a failure of the code that serves it (an
  // exception) as "internal error: …".
  void on_message(const window::Message& message, window::Reply reply);
  void on_load_started();

  // Whether an event of that name would reach a listener of the shown page now.
  bool page_listens(const std::string& name) const;

 private:
  void deliver(const std::string& name, const std::string& payload);
  void serve_message(const window::Message& message, const window::Reply& reply);
  void answer_piece(codec::Node& args, const window::Reply& reply);

  commands::Shell& shell_;
  shell_ops::OpTable ops_;
  View view_;
  std::string key_;
  std::shared_ptr<HeldAnswers> held_;
  struct Delivery;
  std::shared_ptr<Delivery> delivery_;
};

// Whether `uri` is an address of the embedded page.
bool is_page(const std::string& uri);

}  // namespace qm_vaviz::bridge_host
