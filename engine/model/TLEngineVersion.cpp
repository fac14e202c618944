// Placeholder translation unit so the library links before its first classes exist.
namespace tolvanekit_detail { int engineModelAnchor = 0; }
