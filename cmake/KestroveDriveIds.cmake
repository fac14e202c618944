# The maker's drive ids, one build setting for every part that recognises the drives: the drive
# service's product table and the UI kit's drive-model table (each writes them into its Info.plist).
# The defaults are placeholders; a build for real drives sets the real ids.

# The USB vendor id and the product id of each row of the drive service's product table ("row=id").
set(KESTROVE_DRIVE_VENDOR_ID "0xF0C0" CACHE STRING "USB vendor id of the drives")
set(KESTROVE_DRIVE_PRODUCT_IDS
    "A1=0x0A01;A2=0x0A02;A3=0x0A03;A4=0x0A04;A5=0x0A05;B1=0x0B01;B2=0x0B02;B3=0x0B03;B4=0x0B04;S1=0x0C01;S2=0x0C02"
    CACHE STRING "USB product id of each product row, row=id")

# The drive-model table's seven product ids, as four upper-case hex digits each, in the table's
# order: desktop Corva, Zenthe, Lumara; portable Corva, Zenthe, Lumara; plain portable.
set(KESTROVE_DRIVE_MODEL_PRODUCT_IDS "0A01;0A02;0A03;0B01;0B02;0B03;0C01"
    CACHE STRING "USB product ids of the drive-model table (seven, four upper-case hex digits each)")
list(LENGTH KESTROVE_DRIVE_MODEL_PRODUCT_IDS kestrove_model_id_count)
if(NOT kestrove_model_id_count EQUAL 7)
  message(FATAL_ERROR "KESTROVE_DRIVE_MODEL_PRODUCT_IDS needs seven ids, has ${kestrove_model_id_count}")
endif()
foreach(id IN LISTS KESTROVE_DRIVE_MODEL_PRODUCT_IDS)
  if(NOT id MATCHES "^[0-9A-F][0-9A-F][0-9A-F][0-9A-F]$")
    message(FATAL_ERROR "KESTROVE_DRIVE_MODEL_PRODUCT_IDS: \"${id}\" is not four upper-case hex digits")
  endif()
endforeach()
