/*
 * Works on the calling thread: Send passes a message straight to the delivery callback, and
 * Publish asks the subscribers in the order they subscribed before it returns. The mutex guards
 * the subscriber list alone.
 */
#include "HostMessageBus.h"

#include <stdexcept>

namespace Host {

HostMessageBus::HostMessageBus(Delivery deliver) : deliver(std::move(deliver)) {}

std::shared_ptr<IMessage> HostMessageBus::CreateReply(std::shared_ptr<IMessage> request,
                                                      bool success) {
    auto* hostRequest = dynamic_cast<HostMessage*>(request.get());
    // A null request ends here too, since casting a null pointer yields null.
    if (hostRequest == nullptr) throw std::invalid_argument("reply to a message of another bus");
    return HostMessage::Reply(*hostRequest, success);
}

bool HostMessageBus::Send(std::shared_ptr<IMessage> message) {
    auto hostMessage = std::dynamic_pointer_cast<HostMessage>(message);
    if (!hostMessage) return false;
    deliver(std::move(hostMessage));
    return true;
}

std::future<std::shared_ptr<IMessage>> HostMessageBus::Publish(std::shared_ptr<IMessage> event) {
    std::vector<EventSubscriber> current;
    {
        std::lock_guard lock(mutex);
        // Subscribers run from this copy with the lock released, so one of them may call
        // Subscribe; the newcomer is first asked at a later event.
        current = subscribers;
    }
    std::promise<std::shared_ptr<IMessage>> answer;
    try {
        std::shared_ptr<IMessage> reply;
        for (auto& subscriber : current) {
            if (auto response = subscriber(event)) {
                reply = std::move(response);
                break;
            }
        }
        // The first non-null response wins. Without one the future holds null, and an exception
        // from a subscriber surfaces at the caller's get().
        answer.set_value(std::move(reply));
    } catch (...) {
        answer.set_exception(std::current_exception());
    }
    return answer.get_future();
}

void HostMessageBus::Subscribe(EventSubscriber subscriber) {
    std::lock_guard lock(mutex);
    subscribers.push_back(std::move(subscriber));
}

}  // namespace Host
