#pragma once

// Marks in the mail client's views for e-mails that notes were made from: a
// small image in the message list (green: a note exists; grey: one is still
// waiting in the creation queue) and beside the date in the message header;
// the plug-in's menu segment in the header on older systems; and opening the
// note when the user clicks the "New note created" notification. Bodies of
// the methods the start-up exchanges into the client's classes; each runs
// the client's own code first or last.

#include "HVQuillboxMenus.h"

#include "objc/Runtime.h"

inline constexpr std::int64_t HVQBIndicatorViewTag = 125423;
inline constexpr std::int64_t HVQBMenuSegmentTag = 42;

// flagImages_Quillbox (10.10 and later): the host's flag images plus the indicator.
[[nodiscard]] objc::Value HVQBFlagImages(const objc::Id& proxy, const HVQBHostCall& host);
// setObjectValue_Quillbox: (10.9): the list cell's indicator image view.
void HVQBSetCellObjectValue(const objc::Id& cell, const objc::Value& value,
                            const HVQBHostCall& host);
// setRepresentedObject_Quillbox: (10.9): the header's indicator beside the date.
void HVQBSetHeaderRepresentedObject(const objc::Id& controller, const objc::Value& object,
                                    const HVQBHostCall& host);
// _updateHeaderMouseOver_Quillbox (10.9 and earlier): the menu segment, added once.
void HVQBUpdateHeaderMouseOver(const objc::Id& controller, const HVQBHostCall& host);
// userNotificationCenter_Quillbox:didActivateNotification:
void HVQBNotificationActivated(const objc::Value& notification, const HVQBHostCall& host);
