/*
 * Fixed text values for fields and call parameters, grouped by the setting they belong to. They
 * are text because records and calls carry text, and the same digit means different things in
 * different groups, so a constant is meaningful only with its own setting. Being inline constexpr,
 * they can be included in many source files without clashing definitions.
 */
#pragma once

#include <QLatin1StringView>

// The values the photo-sharing site uses in its records and calls.
inline constexpr QLatin1StringView TLFlickrPermissions_Public{"1"};
inline constexpr QLatin1StringView TLFlickrPermissions_Private{"0"};
inline constexpr QLatin1StringView TLFlickrPermissions_VisibleToFriends{"1"};
inline constexpr QLatin1StringView TLFlickrPermissions_InvisibleToFriends{"0"};
inline constexpr QLatin1StringView TLFlickrPermissions_VisibleToFamily{"1"};
inline constexpr QLatin1StringView TLFlickrPermissions_InvisibleToFamily{"0"};
// Not a "0"/"1" flag: "1" means not hidden and "2" hidden, so a bool cannot simply be written as a
// digit here.
inline constexpr QLatin1StringView TLFlickrHidden_No{"1"};
inline constexpr QLatin1StringView TLFlickrHidden_Yes{"2"};
inline constexpr QLatin1StringView TLFlickrContentType_Photo{"1"};
inline constexpr QLatin1StringView TLFlickrContentType_Screenshot{"2"};
inline constexpr QLatin1StringView TLFlickrContentType_Other{"3"};
// Counts from "1" upwards, with a higher digit for a stricter level.
inline constexpr QLatin1StringView TLFlickrSafetyLevel_Safe{"1"};
inline constexpr QLatin1StringView TLFlickrSafetyLevel_Moderate{"2"};
inline constexpr QLatin1StringView TLFlickrSafetyLevel_Restricted{"3"};
// Each step up admits a wider group, from "0" for nobody to "3" for everybody, unlike the plain
// yes or no of the visibility values.
inline constexpr QLatin1StringView TLFlickrPermissionsComment_Nobody{"0"};
inline constexpr QLatin1StringView TLFlickrPermissionsComment_FriendsAndFamily{"1"};
inline constexpr QLatin1StringView TLFlickrPermissionsComment_Contacts{"2"};
inline constexpr QLatin1StringView TLFlickrPermissionsComment_Everybody{"3"};
// Same scale as for comments, but a separate setting, so the two can differ on one photo.
inline constexpr QLatin1StringView TLFlickrPermissionsAddMeta_Nobody{"0"};
inline constexpr QLatin1StringView TLFlickrPermissionsAddMeta_FriendsAndFamily{"1"};
inline constexpr QLatin1StringView TLFlickrPermissionsAddMeta_Contacts{"2"};
inline constexpr QLatin1StringView TLFlickrPermissionsAddMeta_Everybody{"3"};
inline constexpr QLatin1StringView TLFlickrUserInfoIsProUser_No{"0"};
inline constexpr QLatin1StringView TLFlickrUserInfoIsProUser_Yes{"1"};

// Access asked for in a login link ("perms").
inline constexpr QLatin1StringView TLFlickrAccessPermissionRead{"read"};
// Words rather than digits; the login link carries the word and its signature covers it, so both
// must use the same spelling.
inline constexpr QLatin1StringView TLFlickrAccessPermissionWrite{"write"};
inline constexpr QLatin1StringView TLFlickrAccessPermissionDelete{"delete"};
