/*
 * Checks the starting state of a new note request and how simple notebook records describe
 * themselves. Defaults come from a fresh plist in a temporary directory, so the always-add-tag
 * setting that HVQuillboxNote::note reads is known before each request.
 */
#include "HVQuillboxNote.h"
#include "HVQuillboxSettings.h"
#include "HVQuillboxSimpleNotebook.h"

#include "TempDir.h"

#include <gtest/gtest.h>

TEST(HVQuillboxNote, StartsWithTheDesignedValues) {
    testsupport::TempDir home;
    // Points the standard defaults at a file in the temporary home, so the test neither reads nor
    // changes real settings.
    foundation::UserDefaults::resetStandard(home / "defaults.plist");
    HVQuillboxSettings::setBool(false, HVQBAlwaysAddQuillboxTagKey);
    auto note = HVQuillboxNote::note();
    EXPECT_TRUE(note->tags.empty());
    EXPECT_FALSE(note->useReminder);
    EXPECT_TRUE(note->addAttachments);
    EXPECT_TRUE(note->attachments.empty());
    EXPECT_FALSE(note->simpleNotebook);
    EXPECT_FALSE(note->reminderDate);
    EXPECT_TRUE(note->messageID.empty());

    HVQuillboxSettings::setBool(true, HVQBAlwaysAddQuillboxTagKey);
    EXPECT_EQ(HVQuillboxNote::note()->tags, (std::vector<std::string>{"Quillbox"}));
    EXPECT_TRUE(note->tags.empty()) << "read when a request is made, not later";
}

TEST(HVQuillboxSimpleNotebook, DescriptionsAndIdentity) {
    auto plain = HVQuillboxSimpleNotebook::simpleNotebookWithName("Inbox", false);
    EXPECT_FALSE(plain->isDefault());
    EXPECT_EQ(plain->description(), "Inbox");
    plain->setIsDefault(true);
    EXPECT_EQ(plain->description(), "Inbox\u00a0\U0001F49A");
    auto business = HVQuillboxSimpleNotebook::simpleNotebookWithName("Team", true);
    business->setIsDefault(true);
    EXPECT_EQ(business->description(), "Team\u00a0\U0001F4BC") << "the business sign comes first";

    auto twin = HVQuillboxSimpleNotebook::simpleNotebookWithName("Inbox", false);
    // EXPECT_NE on shared pointers compares addresses, so two notebooks with equal name and flags
    // are still distinct objects.
    EXPECT_NE(twin, plain) << "equal fields, different records";
}
