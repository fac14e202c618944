#pragma once

#include "engine/model/files/TLFSItem.h"

// A folder of a backup source: TLFSItem plus its own directory identifier, the crc_64 of its
// path, which its children carry as their parent id. A value type; see TLFSItem for the rules.
class TLDirectoryItem : public TLFSItem {
public:
    TLDirectoryItem() = default;
    static TLDirectoryItem directoryItem() { return TLDirectoryItem(); }

    // The name.
    QString description() const override { return _name; }

    quint64 directoryId() const { return _directoryId; }
    void setDirectoryId(quint64 directoryId) { _directoryId = directoryId; }

    // The empty-folder bit of the backup flag word.
    bool isEmpty() const;
    void setIsEmpty(bool isEmpty);

    bool updateDirectoryId() const { return updateBit(0x40000); }
    void setUpdateDirectoryId(bool on) { setUpdateBit(0x40000, on); }

private:
    quint64 _directoryId = 0;
};
