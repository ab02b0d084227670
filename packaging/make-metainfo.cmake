# cmake -DZEPHO7CTL=... -DIN=... -DOUT=... -DPROJECT_VERSION=... -DZEPHO7_HOMEPAGE=...
#   -DZEPHO7_RELEASE_DATE=... -P make-metainfo.cmake
# Fills the AppStream file with a <modalias> per supported USB id, from zepho7ctl.
execute_process(COMMAND ${ZEPHO7CTL} udev-rules --modaliases OUTPUT_VARIABLE aliases
                RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "zepho7ctl udev-rules --modaliases failed: ${result}")
endif()
string(REGEX REPLACE "\n$" "" aliases "${aliases}")
string(REPLACE "\n" ";" aliases "${aliases}")
set(ZEPHO7_MODALIASES "")
foreach(alias ${aliases})
  string(APPEND ZEPHO7_MODALIASES "    <modalias>${alias}</modalias>\n")
endforeach()
configure_file(${IN} ${OUT} @ONLY)
