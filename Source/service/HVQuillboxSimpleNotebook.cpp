/*
 * Makes notebook choices that start as not the default, and builds the menu text for each from its
 * flags.
 */
#include "HVQuillboxSimpleNotebook.h"

std::shared_ptr<HVQuillboxSimpleNotebook>
HVQuillboxSimpleNotebook::simpleNotebookWithName(const std::string& name, bool isBusiness) {
    auto notebook = std::make_shared<HVQuillboxSimpleNotebook>();
    notebook->name_ = name;
    notebook->isBusiness_ = isBusiness;
    return notebook;
}

std::string HVQuillboxSimpleNotebook::description() const {
    // The business flag is checked first, so a business notebook also marked default still shows
    // the briefcase.
    if (isBusiness_) {
        return name_ + "\u00a0\U0001F4BC";
    }
    if (isDefault_) {
        return name_ + "\u00a0\U0001F49A";
    }
    return name_;
}
