/*
 * Supplies gMock versions of the message, the bus and the connector, so tests can dictate what the
 * plug-in receives from its host and check the calls it makes. They carry no behaviour: without an
 * action set by the test, a call returns the type's default, such as a null shared pointer or
 * false. Wrapping them in NiceMock or StrictMock decides whether unexpected calls pass.
 */
#pragma once

#include <gmock/gmock.h>

#include <memory>
#include <string>

#include "IMessage.h"
#include "IMessageBus.h"
#include "IMessageBusCallbackConnector.h"

namespace StartScanTest {

class MockMessage : public IMessage {
  public:
    MOCK_METHOD(std::wstring, GetCommand, (), (override));
    MOCK_METHOD(std::wstring, GetValue, (const wchar_t*), (override));
    MOCK_METHOD(bool, SetValue, (const wchar_t*, const wchar_t*), (override));
    MOCK_METHOD(void, SetPayload, (const std::wstring&), (override));
    MOCK_METHOD(std::wstring, ToString, (), (override));
};

class MockBus : public IMessageBus {
  public:
    MOCK_METHOD(std::shared_ptr<IMessage>, CreateReply, (std::shared_ptr<IMessage>, bool),
                (override));
    MOCK_METHOD(bool, Send, (std::shared_ptr<IMessage>), (override));
    MOCK_METHOD(std::future<std::shared_ptr<IMessage>>, Publish, (std::shared_ptr<IMessage>),
                (override));
};

class MockConnector : public Quellon::Utilities::IMessageBusCallbackConnector {
  public:
    MOCK_METHOD(bool, Log, (int, const std::wstring&), (override));
    MOCK_METHOD(std::shared_ptr<IMessageBus>, GetMessageBus, (), (override));
};

}  // namespace StartScanTest
