-- comentario
select /* x */ "y" from z -