/* The sizes and offsets of the public records that C and C++ must see
 * alike, as one list that csv_layout_c11.c and csv_layout_test.cpp each
 * expand with their own compiler: SIZE(type) for a record's size,
 * OFFSET(type, member) for a member's offset. */
#ifndef TESTS_CLIENT_CSV_LAYOUT_LIST_H_
#define TESTS_CLIENT_CSV_LAYOUT_LIST_H_

/* clang-format off */
#define CSV_LAYOUT_LIST(SIZE, OFFSET)                                      \
    SIZE(CsvStatus)                                                        \
    OFFSET(CsvStatus, server_message)                                      \
    SIZE(CsvMsgInsert)                                                     \
    SIZE(CsvInitParms)                                                     \
    OFFSET(CsvInitParms, install_path)                                     \
    SIZE(CsvDocumentTypeString)                                            \
    SIZE(CsvFolderName)                                                    \
    OFFSET(CsvFolderName, flag)                                            \
    SIZE(CsvGroupName)                                                     \
    SIZE(CsvLinedataField)                                                 \
    OFFSET(CsvLinedataField, name)                                         \
    SIZE(CsvCopiedHit)                                                     \
    OFFSET(CsvCopiedHit, room)                                             \
    /* The C mirror of the folder record, against the request layer's. */ \
    SIZE(KovFolder)                                                        \
    OFFSET(KovFolder, owner)                                               \
    OFFSET(KovFolder, upd_date)                                            \
    SIZE(KovIdFolder)                                                      \
    SIZE(CsvParmsField)                                                    \
    SIZE(CsvPreProcessField)                                               \
    SIZE(CsvApplGroupField)                                                \
    OFFSET(CsvApplGroupField, int_alias)                                   \
    OFFSET(CsvApplGroupField, trailing)                                    \
    SIZE(CsvApplGroupInfo)                                                 \
    OFFSET(CsvApplGroupInfo, indexes)                                      \
    SIZE(CsvApplGroupIndex)                                                \
    SIZE(CsvApplInfo)                                                      \
    OFFSET(CsvApplInfo, db_exp_date)                                       \
    SIZE(CsvFolderDefinition)                                              \
    SIZE(CsvFolderFieldInfo)                                               \
    OFFSET(CsvFolderFieldInfo, default2)                                   \
    /* The administration records; the mirrors of the rights and cabinet  \
     * permission rows against the request layer's. */                    \
    SIZE(CsvUserInfo)                                                      \
    OFFSET(CsvUserInfo, uid)                                               \
    SIZE(CsvGroupInfo)                                                     \
    OFFSET(CsvGroupInfo, owner)                                            \
    SIZE(CsvCabinetInfo)                                                   \
    SIZE(CsvNamePair)                                                      \
    SIZE(CsvUserGroupEntry)                                                \
    OFFSET(CsvUserGroupEntry, group)                                       \
    SIZE(CsvGroupUserEntry)                                                \
    OFFSET(CsvGroupUserEntry, user)                                        \
    SIZE(CsvIdApplGroupEntry)                                              \
    OFFSET(CsvIdApplGroupEntry, q_restrict)                                \
    SIZE(CsvIdFolderEntry)                                                 \
    OFFSET(CsvIdFolderEntry, hits)                                         \
    SIZE(CsvCabinetPermsEntry)                                             \
    OFFSET(CsvCabinetPermsEntry, row)                                      \
    SIZE(KovUsrGrpId)                                                      \
    OFFSET(KovUsrGrpId, perms)                                             \
    SIZE(KovIdCabinet)                                                     \
    /* The open folder, and the C mirror of the load record. */           \
    SIZE(CsvCriterion)                                                     \
    OFFSET(CsvCriterion, segment)                                          \
    SIZE(CsvFolder)                                                        \
    OFFSET(CsvFolder, entry)                                               \
    SIZE(KovLoad)                                                          \
    OFFSET(KovLoad, aid)                                                   \
    /* The error position of a search. */                                 \
    SIZE(CsvSearchError)                                                   \
    /* Storing: load ids and storage nodes. */                            \
    SIZE(CsvLoadId)                                                        \
    OFFSET(CsvLoadId, first_value)                                         \
    SIZE(CsvStorageNodeRef)                                                \
    OFFSET(CsvStorageNodeRef, sec_node_id)                                 \
    SIZE(CsvStoreDocField)                                                 \
    /* What a large object's descriptor says of its segments. */          \
    SIZE(CsvLargeObjectInfo)                                               \
    OFFSET(CsvLargeObjectInfo, pages_in_last_segment)
/* clang-format on */

#endif /* TESTS_CLIENT_CSV_LAYOUT_LIST_H_ */
