#pragma once

// Interface files: small XML descriptions of windows and views in a bundle's
// Resources (NAME.interface). The loader makes their objects through the
// runtime, sets their properties and connects outlets, actions and bindings.
//
// The format, whole:
//
//   <interface>
//     <object id="window" class="NSWindow">           a top-level object
//       <property key="title" string="Create Note"/>  string= | integer= | bool="yes|no" | double=
//       <object id="save" class="NSButton">           a subview: sent to the parent's addSubview:
//         <property key="title" string="Save"/>
//       </object>
//     </object>
//     <outlet key="window" object="window"/>          owner.window = that object
//     <outlet source="save" key="nextKeyView" object="window"/>  ... or another object's key
//     <action object="save" selector="save:"/>        save.target = owner, save.action = save:
//     <action object="save" selector="x:" target="window"/>  ... or another object as target
//     <binding object="check" key="state" keyPath="values.HVQBRememberNotebook"/>
//   </interface>
//
// A binding to "values.KEY" ties the object's key to that user-defaults key
// in both directions: the stored value now, every later change of the key,
// and changes made through the object (setValueForKeyNotifying) written back.
// Any class the runtime knows can be named; objects are made through the
// runtime, so a toolkit class (NSView, NSButton, NSTextField, NSImageView,
// NSBox, NSPopUpButton, NSTokenField, NSDatePicker, NSSegmentedControl,
// NSWindow...) gives the same C++ object that appkit::make<T>() does.

#include "foundation/Bundle.h"
#include "objc/Runtime.h"

#include <optional>
#include <string>
#include <vector>

namespace appkit {

class InterfaceLoader {
public:
    // The top-level objects of the bundle's interface file NAME.interface, or
    // nothing (logged) when it is missing or malformed.
    static std::optional<std::vector<objc::Id>>
    loadInterface(const std::string& name, const foundation::Bundle& bundle, const objc::Id& owner);
    static std::optional<std::vector<objc::Id>> loadInterfaceFile(const foundation::fs::path& file,
                                                                  const objc::Id& owner);
};

} // namespace appkit
