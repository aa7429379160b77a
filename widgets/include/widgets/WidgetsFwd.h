// Declarations of the shared controls, for the headers of the tabs.
#pragma once

namespace tarnvel::widgets::universal_module {
class MyLabel;
class MyLabel1;
class MyComboBox;
class MyComboBox1;
class MyButton;
class MyCheckBox;
class MyCheckBox1;
class MyLineEdit;
}  // namespace tarnvel::widgets::universal_module

namespace tarnvel::widgets::mycombobox {
class ComboCheckBox;
}
