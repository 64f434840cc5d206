# What a desktop install adds beside the program, the web-process extension and the desktop
# entry: the icon in the hicolor theme's pixel sizes, the AppStream metainfo and the manual page.
# Included by app/ where the desktop entry is installed.

# The AppStream identifier: the service host reversed (plenfold.example -> example.plenfold.shell).
string(REPLACE "." ";" pf_host_labels "${PLENFOLD_SERVICE_HOST}")
list(REVERSE pf_host_labels)
list(JOIN pf_host_labels "." PF_APPSTREAM_ID)
set(PF_APPSTREAM_ID "${PF_APPSTREAM_ID}.shell")
set(pf_packaging_out ${CMAKE_BINARY_DIR}/packaging)

configure_file(${PROJECT_SOURCE_DIR}/packaging/plenfold.metainfo.xml.in
  ${pf_packaging_out}/${PF_APPSTREAM_ID}.metainfo.xml @ONLY)
install(FILES ${pf_packaging_out}/${PF_APPSTREAM_ID}.metainfo.xml DESTINATION share/metainfo)

configure_file(${PROJECT_SOURCE_DIR}/packaging/plenfold.1.in ${pf_packaging_out}/plenfold.1 @ONLY)
install(FILES ${pf_packaging_out}/plenfold.1 DESTINATION share/man/man1)

# The pixel sizes are drawn from the scalable icon at build time (rsvg-convert, librsvg2-bin).
# Without the tool the build goes on with the scalable icon alone; scripts/package refuses such a
# tree.
find_program(PF_RSVG_CONVERT rsvg-convert)
if(PF_RSVG_CONVERT)
  set(pf_svg ${PROJECT_SOURCE_DIR}/framework/gtk/data/plenfold.svg)
  set(pf_pngs)
  foreach(size 16 22 24 32 48 64 128 256 512)
    set(png ${pf_packaging_out}/icons/${size}x${size}/plenfold.png)
    add_custom_command(OUTPUT ${png}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${pf_packaging_out}/icons/${size}x${size}
      COMMAND ${PF_RSVG_CONVERT} --width=${size} --height=${size} --keep-aspect-ratio --format=png
              --output=${png} ${pf_svg}
      DEPENDS ${pf_svg}
      COMMENT "Drawing the ${size}x${size} icon")
    list(APPEND pf_pngs ${png})
    install(FILES ${png} DESTINATION share/icons/hicolor/${size}x${size}/apps)
  endforeach()
  add_custom_target(plenfold_icons ALL DEPENDS ${pf_pngs})
else()
  message(STATUS "rsvg-convert not found: only the scalable icon is installed")
endif()
