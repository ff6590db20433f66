// Folders and hits for the client library's tests: a folder described on
// the stack (its fields, application groups with their fields, value
// lists and applications, and the mappings) and handed out as the request
// layer hands it out (a heap copy that KovCS_FolderFree frees), scripted
// folder reads, and documents with room for their hit nodes.
#ifndef TESTS_CLIENT_CSVFOLDERKIT_H_
#define TESTS_CLIENT_CSVFOLDERKIT_H_

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "client/zelcsvfl.h"
#include "client/zelcsvht.h"
#include "tests/client/csvtest.h"
#include "wire/zelxdrcs.h"

namespace zelcsvtest {

// A group of a described folder. Texts live in the description.
struct GroupSpec {
    std::deque<KovFieldFixedInfo> fields;  // stable while fields are added
    std::vector<KovFieldFixedInfo> block;  // the record's array
    std::vector<KovAppl> appls;
    std::deque<std::vector<char*>> lists;  // alias lists, stored then shown
    KovApplGroup g{};
};

class FolderSpec {
  public:
    explicit FolderSpec(const char* name = "Loans", std::int32_t fid = 1) {
        folder_.fid = fid;
        std::strncpy(folder_.name, name, sizeof folder_.name - 1);
        std::snprintf(folder_.description, sizeof folder_.description, "about %s", name);
        folder_.id_folder.hits = -1;
    }

    // Adds a folder field: every operator of the first six, default "=",
    // in query, display and sort order after the fields before it.
    KovFieldInfo& Field(const char* name, char type, char qual = 0) {
        KovFieldInfo f{};
        std::strncpy(f.name, name, sizeof f.name - 1);
        f.type = type;
        f.qual = qual;
        f.map_type = 1;
        const auto order = static_cast<std::uint16_t>(fields_.size() + 1);
        f.id_info.query_order = f.id_info.dspl_order = order;
        f.id_info.sort_type = 'A';
        f.id_info.ops = 0x3F;
        f.id_info.def_op = 0x1;
        KovFieldTypeInfo& limits = f.id_info.type_info;
        if (type == 'B') {
            limits.min_int = INT64_MIN;
            limits.max_int = INT64_MAX;
        } else if (type == 'I') {
            limits.min_int = INT32_MIN;
            limits.max_int = INT32_MAX;
        } else if (type == 'N') {
            limits.min_int = -32768;
            limits.max_int = 32767;
        } else if (type == 'D') {
            limits.min_float = -1000000000.0;
            limits.max_float = 1000000000.0;
            limits.decimal_pt_pos = 2;
        }
        fields_.push_back(f);
        return fields_.back();
    }
    KovFieldInfo& At(int i) { return fields_[static_cast<std::size_t>(i)]; }

    // Adds an application group; returns its index.
    int Group(const char* name, std::int32_t agid) {
        GroupSpec& g = groups_.emplace_back();
        g.g.agid = agid;
        std::strncpy(g.g.name, name, sizeof g.g.name - 1);
        return static_cast<int>(groups_.size() - 1);
    }
    // Adds a field to group `g`; returns its number.
    KovFieldFixedInfo& GroupField(int g, const char* name, char type, std::uint16_t length = 0,
                                  char string_type = 'F', char qual = 0) {
        KovFieldFixedInfo f{};
        std::strncpy(f.name, name, sizeof f.name - 1);
        f.type = type;
        f.qual = qual;
        f.mask = 0x1;
        f.fixed_info.string_type = string_type;
        f.fixed_info.string_len = length;
        f.fixed_info.string_case = 'M';
        GroupSpec& spec = groups_[static_cast<std::size_t>(g)];
        spec.fields.push_back(f);
        return spec.fields.back();
    }
    // Gives field `f` of group `g` a value list (null texts allowed).
    void Choices(int g, int f, std::vector<const char*> stored, std::vector<const char*> shown) {
        GroupSpec& spec = groups_[static_cast<std::size_t>(g)];
        auto& s = spec.lists.emplace_back();
        for (const char* t : stored) s.push_back(t != nullptr ? Keep(t) : nullptr);
        auto& d = spec.lists.emplace_back();
        for (const char* t : shown) d.push_back(t != nullptr ? Keep(t) : nullptr);
        KovFieldFixedInfo& field = spec.fields[static_cast<std::size_t>(f)];
        field.alias_count = static_cast<std::uint16_t>(s.size());
        field.int_alias = s.data();
        field.ext_alias = d.data();
    }
    void Appl(int g, const char* name, char doc_type, const char* alias = nullptr) {
        KovAppl a{};
        GroupSpec& spec = groups_[static_cast<std::size_t>(g)];
        a.aid = static_cast<std::int32_t>(spec.appls.size() + 1);
        std::strncpy(a.name, name, sizeof a.name - 1);
        a.doc_type = doc_type;
        a.alias.str = alias != nullptr ? Keep(alias) : nullptr;
        spec.appls.push_back(a);
    }
    // Maps folder field `field` onto group field `f1` (and `f2`) of group
    // `g`; unmapped fields map to 0xFFFF.
    void Map(int g, int field, std::uint16_t f1, std::uint16_t f2 = 0xFFFF) {
        maps_[{g, field}] = KovFolAgFld{f1, f2};
    }

    KovFolder& Record() {
        for (GroupSpec& g : groups_) {
            g.block.assign(g.fields.begin(), g.fields.end());
            g.g.field_count = static_cast<std::uint16_t>(g.block.size());
            g.g.fields = g.block.data();
            g.g.appl_count = static_cast<std::uint16_t>(g.appls.size());
            g.g.appls = g.appls.data();
            g.g.ann_type = 'N';
            g.g.db_seg = 'N';
        }
        group_records_.clear();
        for (GroupSpec& g : groups_) group_records_.push_back(g.g);
        map_rows_.assign(groups_.size(),
                         std::vector<KovFolAgFld>(fields_.size(), {0xFFFF, 0xFFFF}));
        map_table_.clear();
        for (std::size_t g = 0; g < groups_.size(); ++g) {
            for (std::size_t f = 0; f < fields_.size(); ++f) {
                auto it = maps_.find({static_cast<int>(g), static_cast<int>(f)});
                if (it != maps_.end()) map_rows_[g][f] = it->second;
            }
            map_table_.push_back(map_rows_[g].data());
        }
        field_block_.assign(fields_.begin(), fields_.end());
        folder_.field_count = static_cast<std::uint16_t>(field_block_.size());
        folder_.fields = field_block_.data();
        folder_.ag_count = static_cast<std::uint16_t>(groups_.size());
        folder_.applgroups = group_records_.data();
        folder_.ag_maps = map_table_.empty() ? nullptr : map_table_.data();
        return folder_;
    }
    // A heap copy as the request layer delivers it.
    KovFolder* Heap() {
        auto* copy = static_cast<KovFolder*>(std::calloc(1, sizeof(KovFolder)));
        EXPECT_EQ(ZelXDR_Copy(ZelXDR_KovFolder, &Record(), copy), 1);
        return copy;
    }
    KovApplGroup& GroupRecord(int g) { return groups_[static_cast<std::size_t>(g)].g; }
    KovFolderPartial* Listed() { return Folder(folder_.name, folder_.fid); }

  private:
    char* Keep(const char* text) { return texts_.emplace_back(text).data(); }

    KovFolder folder_{};
    std::deque<KovFieldInfo> fields_;  // stable while fields are added
    std::vector<KovFieldInfo> field_block_;
    std::deque<GroupSpec> groups_;
    std::vector<KovApplGroup> group_records_;
    std::map<std::pair<int, int>, KovFolAgFld> maps_;
    std::vector<std::vector<KovFolAgFld>> map_rows_;
    std::vector<KovFolAgFld*> map_table_;
    std::deque<std::string> texts_;
};

// A case with a logged-on session whose folder list holds `spec`'s folder
// and whose folder reads deliver it.
class FolderTest : public ScriptedTest {
  protected:
    void Serve(FolderSpec* spec) {
        script_.folder_query = [spec](KovServer* c, const char*, const char*,
                                      KovCSRowCallback row) {
            Deliver(c, row, spec->Listed());
            return 0;
        };
        script_.folder_get_info = [spec](KovServer*, KovFid, KovServer*, const char*,
                                         KovFolder** out) {
            *out = spec->Heap();
            return 0;
        };
    }
    // Opens `name` and expects success.
    CsvFolder* Open(CsvServer* s, const char* name = "Loans") {
        CsvFolder* f = nullptr;
        const CsvStatus st = CsvOpenFolder(s, name, &f);
        EXPECT_EQ(st.rc, CSV_RC_SUCCESS) << st.reason;
        return f;
    }
};

// A document of `group` with room for its hit node, values set by `fill`.
template <typename Fill>
KovDoc* MakeDoc(KovApplGroup* group, Fill fill) {
    KovDoc* doc = nullptr;
    EXPECT_EQ(KovCS_DocAllocate(group, &doc, kCsHitRoom, ZEL_DOC_ALLOC_PREPARE), 0);
    fill(doc);
    return doc;
}

// Appends `hit` to the hit list `info` of folder entry `entry`: in arrival
// order, or by the `key_count` sort keys `keys`.
inline void AppendHit(CsvServer* s, CsvFolderEntry* entry, CsvHitInfo* info, CsvHit* hit,
                      int key_count = 0, CsvSortField* keys = nullptr) {
    CsAddToHitlist(s, entry, hit, &info->first, &info->last, info->fingers, info->positions,
                   info->count, key_count, keys);
    ++info->count;
}

}  // namespace zelcsvtest

#endif  // TESTS_CLIENT_CSVFOLDERKIT_H_
