#include "foundation/Error.h"
#include "foundation/Log.h"

#include <gtest/gtest.h>

using namespace foundation;

TEST(Log, CapturesNestAndSeeLinesInOrder) {
    LogCapture outer;
    NSLog("WARNING: Could not find a class for RichTableCellView");
    {
        LogCapture inner;
        NSLog("Loaded Bundle Quillbox");
        EXPECT_EQ(inner.lines(), (std::vector<std::string>{"Loaded Bundle Quillbox"}));
    }
    EXPECT_EQ(outer.lines().size(), 2u);
    EXPECT_TRUE(outer.contains("Could not find a class"));
    outer.clear();
    EXPECT_TRUE(outer.lines().empty());
}

TEST(Log, MirrorsToStderrWhenAsked) {
    setLogToStderr(true);
    testing::internal::CaptureStderr();
    NSLog("mirrored line");
    const std::string err = testing::internal::GetCapturedStderr();
    setLogToStderr(false);
    EXPECT_EQ(err, "mirrored line\n");
}

TEST(NSError, DescriptionFromUserInfoElseGeneric) {
    const NSError quillbox = NSError::make("HVQuillboxErrorDomain", 4416, "No notebook");
    EXPECT_EQ(quillbox.localizedDescription(), "No notebook");
    NSError sdk{"EvernoteSDKErrorDomain", 19, {{"parameter", "rateLimitDuration"}}};
    EXPECT_EQ(sdk.userInfoValue("parameter").stringValue(), "rateLimitDuration");
    EXPECT_TRUE(sdk.userInfoValue("absent").isNil());
    EXPECT_EQ(sdk.localizedDescription(),
              "The operation couldn\u2019t be completed. (EvernoteSDKErrorDomain error 19.)");
}

TEST(NSError, InternalInconsistencyIsARuntimeException) {
    try {
        raiseInternalInconsistency("Quoted printable decoding failed");
        FAIL();
    } catch (const objc::Exception& e) {
        EXPECT_EQ(e.name(), objc::kInternalInconsistencyException);
        EXPECT_STREQ(e.what(), "Quoted printable decoding failed");
    }
}
