# Mends the LV2 bundle's Turtle files after JUCE's helper has written them, so
# that the LV2 project's validator (lv2_validate) finds nothing and hosts file
# and show the plug-in rightly. Run as: cmake -DBUNDLE=<bundle> -DURI=<uri> -P lv2-metadata.cmake
cmake_minimum_required(VERSION 3.22)

function(mend file)
    file(READ "${BUNDLE}/${file}" text)
    set(original "${text}")
    # Each argument is "from=>to", with \n and \t for newlines and tabs.
    math(EXPR last "${ARGC} - 1")
    foreach(i RANGE 1 ${last})
        set(pair "${ARGV${i}}")
        string(FIND "${pair}" "=>" arrow)
        string(SUBSTRING "${pair}" 0 ${arrow} from)
        math(EXPR rest "${arrow} + 2")
        string(SUBSTRING "${pair}" ${rest} -1 to)
        foreach(part from to)
            string(REPLACE "\\n" "\n" ${part} "${${part}}")
            string(REPLACE "\\t" "\t" ${part} "${${part}}")
        endforeach()
        string(FIND "${text}" "${from}" found)
        if(found EQUAL -1)
            # Mended already, or JUCE wrote something else than this expects.
            string(FIND "${text}" "${to}" mended)
            if(mended EQUAL -1)
                message(FATAL_ERROR "${file}: JUCE's output changed; cannot find: ${from}")
            endif()
        endif()
        string(REPLACE "${from}" "${to}" text "${text}")
    endforeach()
    if(NOT text STREQUAL original)
        file(WRITE "${BUNDLE}/${file}" "${text}")
    endif()
endfunction()

# The plug-in is a reverb (hosts file it so), a doap:Project (which maintainer
# and release belong to), under the AGPL; an empty e-mail is no address.
# Choices and switches take their own value types, so generic host views show
# a choice as steps and a switch as a toggle (lv2:portProperty belongs to ports).
mend(dsp.ttl
    "\ta lv2:Plugin ;\n\tdoap:name=>\ta lv2:Plugin , lv2:ReverbPlugin , doap:Project ;\n\tdoap:license <https://spdx.org/licenses/AGPL-3.0-only> ;\n\tdoap:name"
    "\t\tfoaf:mbox <> ;\n=>"
    "plug:Reverb_20type\n\ta lv2:Parameter ;\n\trdfs:label \"Reverb type\" ;\n\trdfs:range atom:Float ;=>plug:Reverb_20type\n\ta lv2:Parameter ;\n\trdfs:label \"Reverb type\" ;\n\trdfs:range atom:Int ;"
    "\tlv2:maximum 3\t ;\n\tlv2:portProperty lv2:enumeration ;\n=>\tlv2:maximum 3 ;\n"
    "plug:Update\n\ta lv2:Parameter ;\n\trdfs:label \"Update\" ;\n\trdfs:range atom:Float ;=>plug:Update\n\ta lv2:Parameter ;\n\trdfs:label \"Update\" ;\n\trdfs:range atom:Bool ;"
    "\tlv2:maximum 1\t ;\n\tlv2:portProperty lv2:enumeration , lv2:toggled ;\n=>\tlv2:maximum 1 ;\n")

# The same for every other choice: a whole number, its names as scale points.
file(READ "${BUNDLE}/dsp.ttl" text)
string(REGEX REPLACE
    "rdfs:range atom:Float ;(\n\tlv2:default [0-9]+ ;\n\tlv2:minimum 0 ;\n\tlv2:maximum [0-9]+)\t ;\n\tlv2:portProperty lv2:enumeration ;\n"
    "rdfs:range atom:Int ;\\1 ;\n" mended "${text}")
if(NOT mended STREQUAL text)
    file(WRITE "${BUNDLE}/dsp.ttl" "${mended}")
endif()

# Every value with a unit says it (the units ontology is declared by JUCE's
# helper already), so generic host views show metres, decibels and degrees.
file(READ "${BUNDLE}/dsp.ttl" text)
set(mended "${text}")
foreach(entry "Room_20Size_20X|Room Size X|m" "Room_20Size_20Y|Room Size Y|m" "Room_20Size_20Z|Room Size Z|m"
              "Direct_20Level|Direct Level|db" "Reflections_20Level|Reflections Level|db" "ListenerO|ListenerO|degree")
    string(REPLACE "|" ";" parts "${entry}")
    list(GET parts 0 name)
    list(GET parts 1 label)
    list(GET parts 2 unit)
    set(head "plug:${name}\n\ta lv2:Parameter ;\n\trdfs:label \"${label}\" ;\n\trdfs:range atom:Float ;")
    string(FIND "${mended}" "${head}\n\tunits:unit" done)
    if(NOT done EQUAL -1)
        continue()
    endif()
    string(FIND "${mended}" "${head}" found)
    if(found EQUAL -1)
        message(FATAL_ERROR "dsp.ttl: JUCE's output changed; cannot find the parameter ${label}")
    endif()
    string(REPLACE "${head}" "${head}\n\tunits:unit units:${unit} ;" mended "${mended}")
endforeach()
if(NOT mended STREQUAL text)
    file(WRITE "${BUNDLE}/dsp.ttl" "${mended}")
endif()

# noUserResize is a feature the UI may use, the options interface data it offers.
mend(ui.ttl
    "\t\topts:interface ,\n\t\tui:noUserResize ,\n\t\tui:resize ;=>\t\topts:interface ,\n\t\tui:resize ;"
    "\t\tui:resize ,\n\t\topts:interface ,\n\t\topts:options ;=>\t\tui:resize ,\n\t\tui:noUserResize ,\n\t\topts:options ;")

# The presets recall a factory room through a state property of the plug-in's
# own, which the validator wants defined and labelled. The rdf prefix is taken
# from the file JUCE wrote beside the manifest.
file(READ "${BUNDLE}/dsp.ttl" dsp)
string(REGEX MATCH "@prefix rdf: +<[^>]+> \\.\n" rdfPrefix "${dsp}")
file(READ "${BUNDLE}/manifest.ttl" manifest)
string(FIND "${manifest}" "<${URI}:Program>\n\ta rdf:Property" defined)
if(defined EQUAL -1)
    string(REGEX MATCH "@prefix xsd: +<[^>]+> \\.\n" xsdPrefix "${manifest}")
    if(rdfPrefix STREQUAL "" OR xsdPrefix STREQUAL "")
        message(FATAL_ERROR "manifest.ttl or dsp.ttl: JUCE's prefixes changed")
    endif()
    string(REPLACE "${xsdPrefix}" "${xsdPrefix}${rdfPrefix}\n<${URI}:Program>\n\ta rdf:Property ;\n\trdfs:label \"Program\" ;\n\trdfs:comment \"The factory room a preset recalls, by its index.\" ;\n\trdfs:range xsd:int .\n"
        manifest "${manifest}")
    file(WRITE "${BUNDLE}/manifest.ttl" "${manifest}")
endif()
mend(manifest.ttl
    "<${URI}>\n\ta lv2:Plugin ;=><${URI}>\n\ta lv2:Plugin , lv2:ReverbPlugin ;")
