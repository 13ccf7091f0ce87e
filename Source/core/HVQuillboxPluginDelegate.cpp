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
    int major = 0;
    int minor = 0;
    int bugFix = 0;
    foundation::gestalt(foundation::gestaltSelector("sys1"), &major);
    foundation::gestalt(foundation::gestaltSelector("sys2"), &minor);
    foundation::gestalt(foundation::gestaltSelector("sys3"), &bugFix);
    return static_cast<unsigned>(minor);
}

bool HVQuillboxPluginDelegate::linked() const {
    return linked_;
}

void HVQuillboxPluginDelegate::refreshAuthenticationState() {
    linked_ = evernote::EvernoteSession::sharedSession().isAuthenticated();
}

void HVQuillboxPluginDelegate::showWelcome() {
    ++welcomes_;
}

void HVQuillboxPluginDelegate::checkForUpdate() {
    ++updateChecks_;
}
