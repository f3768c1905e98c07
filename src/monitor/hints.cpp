// The hints' texts, in the order they are shown.
#include "monitor/hints.h"

namespace qv::monitor {

// Holds the hint texts as one constant array whose position is the order of showing. The declared
// size kHintCount must be kept in step with the 24 texts: one text too many does not compile,
// while one too few leaves a null pointer at the end. A dropped comma does the same silently,
// because adjacent literals are joined into one hint. The order carries meaning, since the eighth
// text introduces the Resource Bars that the next four explain. The header's extern declaration
// must be seen first, as a namespace-scope const would otherwise be private to this source file.
const std::array<const char*, kHintCount> kHints = {
    "Welcome to Quorvanta! Read these hints for a brief introduction. Advance to the next hint by clicking on the arrow above.",
    "Click on the Quorvanta System Tray icon to access major program features.",
    "You can hide these hints and customize the Toolbar by right-clicking on the Quorvanta icon above.",
    "Quorvanta will display information on your Internet connection in the bar above these hints.To advance to the next display, click on the bar. Right-click to customize the bar.",
    "To move the whole Toolbar, click and drag the gripper on the right.",
    "To move a button, right-click on the button and drag it left or right.",
    "To remove a button, double-right-click on it.",
    "As you browse the Web you'll see Resource Bars appear below.",
    "The Resource Bars provide a complete picture of your computer's Web activity.",
    "Place your mouse over a Resource Bar for detailed information.",
    "Left-Click on a Resource Bar to stop that object from loading.",
    "Right-Click on a Resource Bar to perform diagnostics..",
    "You can drop links from your browser onto this Toolbar for various options.",
    "Quorvanta has a built-in Advertisement blocker...",
    "To show a blocked Ad in your browser, hold your mouse over it for one second.",
    "You can customize Quorvanta's Ad Blocking from the Setup window's Ad Blocking tab.",
    "The Quorvanta WebSite tools allow you to monitor and record HTTP traffic.",
    "The SiteMapper provides instant access to the links on any page.",
    "You can log your browsing activity using the Setup window's Logging tab.",
    "Quorvanta can automatically adjust your computer's clock as you browse the Web.",
    "Right-Click on the Quorvanta System Tray icon for advanced options.",
    "Visit the Quorvanta Web site at quorvanta.example for news, help and new versions.",
    "Please send your comments, requests and problem reports to support@quorvanta.example.",
    "Thank you for your support, and we hope you enjoy Quorvanta!",
};

}  // namespace qv::monitor
