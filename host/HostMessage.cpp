/*
 * Holds a message's identity in const members, and its values and payload behind one mutex. Values
 * are stored flat under their full dotted paths; SetValue refuses paths that clash, which
 * NestedJson relies on to build a tree where a node is either a text or a group. JSON is made from
 * the copy that Values returns, so the lock is not held while the text is built.
 */
#include "HostMessage.h"

#include <stdexcept>
#include <vector>

#include "JsonText.h"
#include "Utf8.h"

namespace Host {
namespace {

// Empty parts are kept so that SetValue can reject them: "a..b" gives "a", "" and "b", and an
// empty path gives one empty part.
std::vector<std::wstring> SplitPath(const std::wstring& path) {
    std::vector<std::wstring> parts(1);
    for (wchar_t c : path) {
        if (c == L'.') {
            parts.emplace_back();
        } else {
            parts.back().push_back(c);
        }
    }
    return parts;
}

// The dot check makes "a" a prefix of "a.b" but not of "ab". The size comparison comes first,
// which keeps the index in range.
bool IsPrefixPath(const std::wstring& group, const std::wstring& path) {
    return path.size() > group.size() && path.compare(0, group.size(), group) == 0 &&
           path[group.size()] == L'.';
}

struct Node {
    std::string text;
    std::map<std::string, Node> children;
};

void AppendNode(std::string& out, const Node& node) {
    // A node without children counts as a value, so its text is written even when empty.
    if (node.children.empty()) {
        out += Quellon::Text::JsonQuote(node.text);
        return;
    }
    out.push_back('{');
    bool first = true;
    for (const auto& [key, child] : node.children) {
        if (!first) out.push_back(',');
        first = false;
        out += Quellon::Text::JsonQuote(key);
        out.push_back(':');
        AppendNode(out, child);
    }
    out.push_back('}');
}

std::string NestedJson(const std::map<std::wstring, std::wstring>& values) {
    Node root;
    for (const auto& [path, value] : values) {
        Node* node = &root;
        for (const auto& part : SplitPath(path)) {
            // Missing nodes are created on the way down, so "a.b" = 1 and "a.c" = 2 share the node
            // "a" and give {"a":{"b":"1","c":"2"}}.
            node = &node->children[Quellon::Text::WideToUtf8Lenient(part)];
        }
        node->text = Quellon::Text::WideToUtf8Lenient(value);
    }
    // Without this check AppendNode would take the childless root for a value and write an empty
    // quoted string.
    if (root.children.empty()) return "{}";
    std::string out;
    AppendNode(out, root);
    return out;
}

}  // namespace

// Ids start at 1 because a repliesTo of 0 marks a message that is not a reply.
std::atomic<std::uint64_t> HostMessage::nextId{1};

HostMessage::HostMessage(std::wstring command, std::uint64_t repliesTo, bool success)
    : command(std::move(command)), id(nextId++), repliesTo(repliesTo), success(success) {}

std::shared_ptr<HostMessage> HostMessage::Request(std::wstring command) {
    // The constructor is private, which rules out std::make_shared.
    return std::shared_ptr<HostMessage>(new HostMessage(std::move(command), 0, true));
}

std::shared_ptr<HostMessage> HostMessage::Reply(const HostMessage& request, bool success) {
    return std::shared_ptr<HostMessage>(new HostMessage(request.command, request.id, success));
}

std::wstring HostMessage::GetCommand() {
    return command;
}

std::wstring HostMessage::GetValue(const wchar_t* path) {
    if (path == nullptr) return {};
    std::lock_guard lock(mutex);
    auto found = values.find(path);
    return found != values.end() ? found->second : std::wstring();
}

bool HostMessage::SetValue(const wchar_t* path, const wchar_t* value) {
    if (path == nullptr || value == nullptr)
        throw std::invalid_argument("null message path or value");
    const std::wstring key = path;
    for (const auto& part : SplitPath(key)) {
        if (part.empty()) {
            throw std::invalid_argument("malformed message path \"" +
                                        Quellon::Text::WideToUtf8Lenient(key) + "\"");
        }
    }
    std::lock_guard lock(mutex);
    // The whole map is searched because a clashing path need not be a neighbour: "a-b" sorts
    // between "a" and "a.b". An equal path is no clash; its value is replaced.
    for (const auto& [existing, unused] : values) {
        if (IsPrefixPath(existing, key) || IsPrefixPath(key, existing)) {
            throw std::invalid_argument("message path \"" + Quellon::Text::WideToUtf8Lenient(key) +
                                        "\" clashes with \"" +
                                        Quellon::Text::WideToUtf8Lenient(existing) + "\"");
        }
    }
    values.insert_or_assign(key, value);
    return true;
}

void HostMessage::SetPayload(const std::wstring& text) {
    // Kept as UTF-8, a quarter of a 32-bit wide copy: a payload can be a document of tens of
    // megabytes. Text without a UTF-8 form (a lone surrogate) is kept as it came.
    std::optional<std::string> utf8;
    try {
        utf8 = Quellon::Text::WideToUtf8(text);
    } catch (const std::invalid_argument&) {
    }
    // The conversion above runs before locking, so a large text does not hold up other callers.
    // Under the lock one form is set and the other cleared, so a reader cannot meet an outdated
    // payload.
    std::lock_guard lock(mutex);
    payloadUtf8 = std::move(utf8);
    if (payloadUtf8) {
        payload.reset();
    } else {
        payload = text;
    }
}

// The payload is left out of this text; the reply fields appear only when repliesTo is set.
std::wstring HostMessage::ToString() {
    std::string text =
        "{\"command\":" + Quellon::Text::JsonQuote(Quellon::Text::WideToUtf8Lenient(command)) +
        ",\"id\":" + std::to_string(id);
    if (repliesTo != 0) {
        text += ",\"repliesTo\":" + std::to_string(repliesTo) +
                ",\"success\":" + (success ? "true" : "false");
    }
    text += ",\"values\":" + ValuesJson() + "}";
    return Quellon::Text::Utf8ToWide(text);
}

std::optional<std::wstring> HostMessage::Payload() const {
    std::lock_guard lock(mutex);
    if (payloadUtf8) return Quellon::Text::Utf8ToWide(*payloadUtf8);
    return payload;
}

std::optional<std::string> HostMessage::PayloadUtf8() const {
    std::lock_guard lock(mutex);
    if (payloadUtf8) return payloadUtf8;
    if (payload) return Quellon::Text::WideToUtf8Lenient(*payload);
    return std::nullopt;
}

std::map<std::wstring, std::wstring> HostMessage::Values() const {
    std::lock_guard lock(mutex);
    return values;
}

std::string HostMessage::ValuesJson() const {
    return NestedJson(Values());
}

}  // namespace Host
