// Links that do something rather than show something: logging out, deleting,
// buying, voting, following. A click on one is the user's decision; fetching
// it ahead would act behind the user's back, so such a link is never
// prefetched, whichever phrase or site setting chose it. One small table of
// actions is read against the link's text word by word and against the
// parts of its URL whole, so that "Buyers guide", "deleted-scenes" or
// "/how-to-remove-stains" are not actions while "Log out", "/logout.php" and
// "?action=delete" are.
#pragma once

#include <string_view>

namespace qv::prefetch {

// 1 when the link reads as an action, else 0.
//   Text: the action's words appear as whole words, in order, with anything
//   but letters and digits between them ("Sign out", "ADD TO CART",
//   "Delete post"); an action of several words also counts written as one
//   word ("Logout", "Signout").
//   URL (absolute): a path segment without its extension, or the name or
//   the value of a query parameter, is the action and nothing else, its
//   words joined by anything or nothing ("/logout.php", "/sign-out",
//   "/add_to_cart", "?add-to-cart=5", "?do=delete", "?logout").
int actionLink(std::string_view text, std::string_view url);

}  // namespace qv::prefetch
