# A text for the Windows folder, with CR LF line ends so that every Notepad shows its lines:
# a file as it is, or (-DMANDOC=mandoc) a man page as text, without the terminal's overstrikes,
# or as HTML (-DFORMAT=html).
# -DVERSION=1.0 puts the version where a README says VERSION.
# cmake -DIN=file -DOUT=file [-DVERSION=version] [-DMANDOC=mandoc [-DFORMAT=text|html]] -P text.cmake
if(MANDOC)
  set(format utf8)
  if(FORMAT STREQUAL "html")
    set(format html)
  endif()
  execute_process(COMMAND ${MANDOC} -T${format} -Owidth=78 ${IN} OUTPUT_VARIABLE text
                  COMMAND_ERROR_IS_FATAL ANY)
  # mandoc's terminal output shows bold as c BS c and underlining as _ BS c. Of the characters
  # beyond ASCII only the list's bullet is ever bold; another one stops the conversion rather
  # than leave half a character.
  string(ASCII 8 backspace)
  string(REPLACE "_${backspace}" "" text "${text}")
  string(REPLACE "•${backspace}•" "•" text "${text}")
  if(text MATCHES "[^ -~]${backspace}")
    message(FATAL_ERROR "${IN}: a bold character beyond ASCII that the conversion does not know")
  endif()
  string(REGEX REPLACE ".${backspace}" "" text "${text}")
else()
  file(READ ${IN} text)
endif()
if(VERSION)
  string(REPLACE "VERSION" "${VERSION}" text "${text}")
endif()
string(REPLACE "\r\n" "\n" text "${text}")
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE ${OUT} "${text}")
