#pragma once

#include <QLatin1StringView>

#include <array>

// The class identifiers of the selection filters: the type tag under "classId" in every
// stored filter dictionary (plans, preset files, the plan-settings file on a destination).
// They must stay exactly as written here: upper-case hexadecimal, compared as exact strings.
// Note that the home-directory and other-category identifiers differ only in their last digit.
inline constexpr QLatin1StringView kTLFileCategoryFilterClassId{"3A3AFB63-1FD5-4F72-BCB6-CF06201F49D4"};
inline constexpr QLatin1StringView kTLGroupFilterClassId{"33B5EF79-CA01-4575-9910-84887664C237"};
inline constexpr QLatin1StringView kTLDirectoryFilterClassId{"DE0ED1B4-22D1-404E-9898-3A77D3B3C0B7"};
inline constexpr QLatin1StringView kTLHomeDirectoryFilterClassId{"DC0AD1C8-E740-4374-8C0F-E3807544E883"};
inline constexpr QLatin1StringView kTLHiddenFilterClassId{"195B33DD-47D4-405E-B8CF-0964F378B1E6"};
inline constexpr QLatin1StringView kTLFileNameFilterClassId{"42E44EED-7942-487C-BD24-052B6F700372"};
inline constexpr QLatin1StringView kTLQuickPickFilterClassId{"893BF777-F4BD-4C19-8BD7-97EEC335EC60"};
inline constexpr QLatin1StringView kTLQualifierFilterClassId{"F94ED714-83B0-444A-9B3A-EDF26CC60994"};
inline constexpr QLatin1StringView kTLFileSizeFilterClassId{"E94C2A78-D7D5-4072-9FD4-A7A400EE6AE8"};
inline constexpr QLatin1StringView kTLiPhotoFilterClassId{"859EED78-0B44-4311-99E6-3D7A493DB5BD"};
inline constexpr QLatin1StringView kTLiPhotoAlbumFilterClassId{"2CFFF087-70C8-4E93-B1C8-001149475136"};
inline constexpr QLatin1StringView kTLiPhotoAllAlbumsFilterClassId{"C962B6FE-2924-45E4-AD65-4C5A39E795D7"};
inline constexpr QLatin1StringView kTLOtherCategoryFilterClassId{"DC0AD1C8-E740-4374-8C0F-E3807544E884"};
inline constexpr QLatin1StringView kTLBundleFilterClassId{"C9AD73E0-6081-4586-83E1-E5E98E224C6B"};

// The filter classes in the factory's registry order, with their identifiers (the base class
// has none). A class registers itself (TL_REGISTER_FILTER_CLASS); this table only fixes where
// it is listed among the known filters.
struct TLFilterClassIdEntry {
    QLatin1StringView className;
    QLatin1StringView classId;
};
inline constexpr std::array<TLFilterClassIdEntry, 15> kTLFilterRegistryOrder{{
    {QLatin1StringView("TLBackupFilter"), QLatin1StringView()},
    {QLatin1StringView("TLFileCategoryFilter"), kTLFileCategoryFilterClassId},
    {QLatin1StringView("TLGroupFilter"), kTLGroupFilterClassId},
    {QLatin1StringView("TLDirectoryFilter"), kTLDirectoryFilterClassId},
    {QLatin1StringView("TLHomeDirectoryFilter"), kTLHomeDirectoryFilterClassId},
    {QLatin1StringView("TLHiddenFilter"), kTLHiddenFilterClassId},
    {QLatin1StringView("TLFileNameFilter"), kTLFileNameFilterClassId},
    {QLatin1StringView("TLQuickPickFilter"), kTLQuickPickFilterClassId},
    {QLatin1StringView("TLQualifierFilter"), kTLQualifierFilterClassId},
    {QLatin1StringView("TLFileSizeFilter"), kTLFileSizeFilterClassId},
    {QLatin1StringView("TLiPhotoFilter"), kTLiPhotoFilterClassId},
    {QLatin1StringView("TLiPhotoAlbumFilter"), kTLiPhotoAlbumFilterClassId},
    {QLatin1StringView("TLiPhotoAllAlbumsFilter"), kTLiPhotoAllAlbumsFilterClassId},
    {QLatin1StringView("TLOtherCategoryFilter"), kTLOtherCategoryFilterClassId},
    {QLatin1StringView("TLBundleFilter"), kTLBundleFilterClassId},
}};
