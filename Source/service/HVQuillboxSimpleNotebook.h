#pragma once

// A notebook choice as the user sees it: a name and whether it is a business
// notebook; resolved to a service notebook only when a note is submitted.
// Records have identity, not value equality: lookups compare name and flag.

#include <memory>
#include <string>

class HVQuillboxSimpleNotebook {
public:
    static std::shared_ptr<HVQuillboxSimpleNotebook> simpleNotebookWithName(const std::string& name,
                                                                            bool isBusiness);

    [[nodiscard]] const std::string& name() const { return name_; }
    [[nodiscard]] bool isBusiness() const { return isBusiness_; }
    [[nodiscard]] bool isDefault() const { return isDefault_; }
    void setIsDefault(bool isDefault) { isDefault_ = isDefault; }

    // The menu text: a business notebook's name with a no-break space and a
    // briefcase; else the default notebook's with a no-break space and a
    // green heart; else the bare name.
    [[nodiscard]] std::string description() const;

private:
    std::string name_;
    bool isBusiness_ = false;
    bool isDefault_ = false;
};
