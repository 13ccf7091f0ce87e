#include "HVQuillboxPluginDelegate.h"

#include "evernote/EvernoteSession.h"
#include "foundation/Log.h"
#include "foundation/SystemVersion.h"

HVQuillboxPluginDelegate& HVQuillboxPluginDelegate::sharedDelegate() {
    static HVQuillboxPluginDelegate delegate;
    return delegate;
}

HVQuillboxPluginDelegate::HVQuillboxPluginDelegate() {
    evernote::EvernoteSession::setSharedSessionHost(evernote::BootstrapServerBaseURLStringUS,
                                                    kConsumerKey, kConsumerSecret);
}

unsigned HVQuillboxPluginDelegate::systemVersionMinor() {
    int minor = 0;
    foundation::gestalt(foundation::gestaltSelector("sys2"), &minor);
    return static_cast<unsigned>(minor);
}

bool HVQuillboxPluginDelegate::linked() const {
    return linked_;
}

void HVQuillboxPluginDelegate::refreshAuthenticationState() {
    linked_ = evernote::EvernoteSession::sharedSession().isAuthenticated();
}

void HVQuillboxPluginDelegate::showWelcome() {
    foundation::NSLog("Quillbox: the welcome window is not part of this build yet");
}

void HVQuillboxPluginDelegate::checkForUpdate() {
    foundation::NSLog("Quillbox: the update check is not part of this build yet");
}
